// RANSAC models of the image motion between two pictures: a homography and a 2D affine transform.
#include "pose/image_match_models.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "model/match_set.h"
#include "pose/track_point_fits.h"

// Lets a RANSAC search explain the motion between two pictures either by a homography or by an
// affine transform, through the same calls for cloning, fitting and measuring. A successful fit
// stores its transform in the object, and the residual methods read that stored transform, so they
// depend on a fit or an assignment made beforehand. Residuals are in pixels, the unit of the
// inlier limit. Once a homography is settled, RemoveHomographyOutliers uses the same feature
// residual to mark tracks that do not follow it.
ImageMatchHomoModel::ImageMatchHomoModel(double inlier_threshold, double factor, double image_width,
                                         double image_height)
    : inlier_threshold(inlier_threshold),
      factor(factor),
      image_width(image_width),
      image_height(image_height) {}

// The copy constructor is protected, so std::make_unique could not reach it; `new` inside the
// member can. The copy carries the current homography as well as the limits.
std::unique_ptr<IRANSACModel> ImageMatchHomoModel::Clone() const {
  return std::unique_ptr<IRANSACModel>(new ImageMatchHomoModel(*this));
}

bool ImageMatchHomoModel::FitFeatures(const tirn::FeatureList& data) {
  if (data.size() < 4) return false;
  if (data.size() == 4) {
    homography = EstimateHomographyFromFeatures(data);
  } else {
    // The homography is both input and output here, so a usable one must already be held, for
    // example from an earlier fit to four features.
    RefineHomographyFromFeatures(data, homography);
  }
  return true;
}

bool ImageMatchHomoModel::FitMatches(const tirn::MatchList& data) {
  if (data.size() < 4) return false;
  homography = EstimateHomographyFromMatches(data);
  return true;
}

// The feature must have a track, whose X, Y, Z are used directly as homogeneous image coordinates.
// If q = (200, 100, 2), the predicted pixel is (100, 50), and a feature at (103, 54) has the
// residual 5.
double ImageMatchHomoModel::FeatureResidual(const FeaturePoint* datum) const {
  const MatchSet* t = datum->track;
  const tirn::Vec3 q = homography * tirn::Vec3(t->X, t->Y, t->Z);
  const double du = datum->x - q[0] / q[2], dv = datum->y - q[1] / q[2];
  return std::sqrt(du * du + dv * dv);
}

double ImageMatchHomoModel::MatchResidual(const FeatureCorrespondence* datum) const {
  return tirn::TransferDistance(homography, datum->first->x, datum->first->y, datum->second->x,
                                datum->second->y);
}

ImageMatchModel::ImageMatchModel(double inlier_threshold, double factor, int image_width,
                                 int image_height)
    : inlier_threshold(inlier_threshold),
      factor(factor),
      image_width(image_width),
      image_height(image_height) {}

std::unique_ptr<IRANSACModel> ImageMatchModel::Clone() const {
  return std::unique_ptr<IRANSACModel>(new ImageMatchModel(*this));
}

bool ImageMatchModel::FitMatches(const tirn::MatchList& data) {
  if (data.size() < 2) return false;
  // Two matches give four equations: too few for the six affine unknowns, but exactly enough for a
  // similarity with its angle, scale and two shifts, solved in closed form below.
  if (data.size() >= 3) {
    affine = EstimateAffineFromMatches(data);
    return true;
  }
  const FeaturePoint& p0 = *data[0].first;
  const FeaturePoint& p1 = *data[1].first;
  const FeaturePoint& s0 = *data[0].second;
  const FeaturePoint& s1 = *data[1].second;
  const double px = p1.x - p0.x, py = p1.y - p0.y;
  const double sx = s1.x - s0.x, sy = s1.y - s0.y;
  const double length = std::sqrt(px * px + py * py);
  // Coincident first points give no direction and no scale: nothing to fit.
  if (length == 0.0) return false;
  // The difference may leave the range -pi to pi, which does no harm because only its sine and
  // cosine are used. Example: (0,0), (1,0) going to (5,5), (5,7) gives theta = 90 degrees and k =
  // 2, so c = 0 and s = 2.
  const double theta = std::atan2(sy, sx) - std::atan2(py, px);
  const double k = std::sqrt(sx * sx + sy * sy) / length;
  const double c = k * std::cos(theta), s = k * std::sin(theta);
  // The shift is whatever still separates the turned and scaled p0 from s0, so p0 lands on s0. In
  // the example it is (5, 5), and (1,0) is carried to (5, 7) as required.
  const double tx = s0.x - (c * p0.x - s * p0.y);
  const double ty = s0.y - (s * p0.x + c * p0.y);
  affine << c, -s, tx, s, c, ty, 0.0, 0.0, 1.0;
  return true;
}

double ImageMatchModel::MatchResidual(const FeatureCorrespondence* datum) const {
  // The last row is (0, 0, 1): no division by the third coordinate.
  const double u = affine(0, 0) * datum->first->x + affine(0, 1) * datum->first->y + affine(0, 2);
  const double v = affine(1, 0) * datum->first->x + affine(1, 1) * datum->first->y + affine(1, 2);
  const double du = datum->second->x - u, dv = datum->second->y - v;
  return std::sqrt(du * du + dv * dv);
}

void RemoveHomographyOutliers(const ImageMatchHomoModel& model, const tirn::FeatureList& features,
                              double factor, double fraction) {
  std::vector<double> d(features.size());
  for (size_t i = 0; i < features.size(); ++i) d[i] = model.FeatureResidual(features[i]);
  // Only the copy is sorted: d must keep the order of the features, because d[i] is matched with
  // features[i] again when marking.
  std::vector<double> sorted = d;
  std::sort(sorted.begin(), sorted.end());
  // The cast cuts off the fraction: 10 features with fraction 0.75 give k = 7. The minimum keeps a
  // fraction above 1 from reading past the end.
  const auto k = std::min(features.size(),
                          static_cast<size_t>(fraction * static_cast<double>(features.size())));
  double m = std::numeric_limits<double>::quiet_NaN();  // no comparison with it holds
  if (k > 0) {
    double sum = 0.0;
    for (size_t i = 0; i < k; ++i) sum += sorted[i];
    m = sum / static_cast<double>(k);
  }
  int removed = 0;
  for (size_t i = 0; i < features.size(); ++i) {
    // The limit itself still passes: with m = 2 and factor 3, a residual of 6.0 stays and 6.1 is
    // marked.
    if (d[i] > factor * m) {
      features[i]->track->MarkOutlier();
      ++removed;
    }
  }
  std::printf("RMSE:%f\n", m);
  std::printf("Remove %d points\n", removed);
  std::printf("\n");
}
