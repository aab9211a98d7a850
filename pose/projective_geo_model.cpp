// RANSAC model of a 3x4 projective camera fitted to 2D-3D pairs (frame resection), 6 points minimal.
#include "pose/projective_geo_model.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "base/printed_text.h"
#include "model/match_set.h"
#include "pose/track_point_fits.h"

namespace {

// Fits a 3x4 projective camera to 2D-3D pairs and measures in pixels how far a pair lies from its
// projection, as a RANSAC run needs. Both fit methods branch on the sample size: six pairs set the
// camera from scratch, while a larger set refines the camera already held. Once a run has left an
// inlier list, RemoveOutliers derives its cut from that list and applies it to the features it is
// given.
constexpr size_t kMinimalSample = 6;
constexpr double kOutlierFactor = 4.5;

}  // namespace

ProjectiveGeoModel::ProjectiveGeoModel(double inlier_threshold, double scale_x, double scale_y)
    : inlier_threshold(inlier_threshold), scale_x(scale_x), scale_y(scale_y) {}

std::unique_ptr<IRANSACModel> ProjectiveGeoModel::Clone() const {
  return std::unique_ptr<IRANSACModel>(new ProjectiveGeoModel(*this));
}

bool ProjectiveGeoModel::FitCorrespondences(const tirn::CorrespondenceList& data) {
  if (data.size() < kMinimalSample) return false;
  if (data.size() == kMinimalSample) {
    camera = EstimateProjectionFromCorrespondences(data);
  } else {
    // Starts from the camera the model holds, so a usable one must be in place first, and the
    // outcome depends on it.
    RefineProjectionFromCorrespondences(data, camera);
  }
  return true;
}

bool ProjectiveGeoModel::FitFeatures(const tirn::FeatureList& data) {
  if (data.size() < kMinimalSample) return false;
  if (data.size() == kMinimalSample) {
    camera = EstimateProjectionFromFeatures(data);
  } else {
    RefineProjectionFromFeatures(data, camera);
  }
  return true;
}

bool ProjectiveGeoModel::FitIgnoresEarlierFits(tirn::InlierKind, size_t count) const {
  return count <= kMinimalSample;
}

double ProjectiveGeoModel::PixelResidual(double x, double y, double X, double Y, double Z) const {
  const tirn::Vec3 q = camera.Project(X, Y, Z);
  // The division by the third coordinate cancels the camera's overall scale. A normalised error of
  // 0.002 at a scale of 1000 counts as 2 pixels.
  const double du = (q[0] / q[2] - x) * scale_x;
  const double dv = (q[1] / q[2] - y) * scale_y;
  return std::sqrt(du * du + dv * dv);
}

double ProjectiveGeoModel::CorrespondenceResidual(const ProjectionCorrespondence* datum) const {
  return PixelResidual(datum->x, datum->y, datum->X, datum->Y, datum->Z);
}

double ProjectiveGeoModel::FeatureResidual(const FeaturePoint* datum) const {
  const MatchSet* t = datum->track;
  return PixelResidual(datum->normalized_x, datum->normalized_y, t->X, t->Y, t->Z);
}

double ProjectiveGeoModel::RemoveOutliers(const tirn::FeatureList& features) {
  const tirn::FeatureList* inliers = InlierFeatures();
  if (!inliers) return 0.0;
  double squares = 0.0;
  for (const FeaturePoint* f : *inliers) {
    const double d = FeatureResidual(f);
    squares += d * d;
  }
  // Taken over the consensus alone, so gross outliers among the given features do not widen the
  // cut. With an rmse of 2 pixels, a residual of 9 stays and 9.1 is removed.
  const double rmse = std::sqrt(squares / static_cast<double>(inliers->size()));
  int removed = 0;
  double kept_sum = 0.0;
  for (FeaturePoint* f : features) {
    const double d = FeatureResidual(f);
    if (d > kOutlierFactor * rmse) {
      f->track->MarkOutlier();
      ++removed;
    } else {
      kept_sum += d;
    }
  }
  tirn::PrintText("points:%d\t", static_cast<int>(features.size()));
  tirn::PrintText("RMSE:%f", rmse);
  tirn::PrintText("Remove %d points", removed);
  const size_t kept = features.size() - static_cast<size_t>(removed);
  if (kept == 0) return std::numeric_limits<double>::quiet_NaN();
  return kept_sum / static_cast<double>(kept);
}
