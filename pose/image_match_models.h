// RANSAC models of the image motion between two pictures: a homography and a 2D affine transform.
#pragma once

#include <memory>

#include "estimation/affine_transform.h"
#include "estimation/homography.h"
#include "estimation/ransac.h"

// Homography between two frames, fitted to matches (first point -> second point, pixels) or to
// features (track point taken as a homogeneous image point -> pixel position).
class ImageMatchHomoModel : public IRANSACModel {
 public:
  ImageMatchHomoModel() = default;
  ImageMatchHomoModel(double inlier_threshold, double factor, double image_width,
                      double image_height);

  std::unique_ptr<IRANSACModel> Clone() const override;
  // Fewer than 4: false, H unchanged. Exactly 4: linear estimate. More: refines the current H.
  bool FitFeatures(const tirn::FeatureList& data) override;
  // Fewer than 4: false, H unchanged. Otherwise the linear estimate over all matches.
  bool FitMatches(const tirn::MatchList& data) override;
  double FeatureResidual(const FeaturePoint* datum) const override;
  double MatchResidual(const FeatureCorrespondence* datum) const override;
  bool IsInlier(double residual) const override { return residual <= inlier_threshold; }
  // Only a fit to more than 4 features refines the held homography.
  bool FitIgnoresEarlierFits(tirn::InlierKind kind, size_t count) const override {
    return kind != tirn::kFeatureInliers || count <= 4;
  }

  HomoTransform homography;
  double inlier_threshold = 0.0;  // pixels
  double factor = 0.0;            // kept and cloned; no operation reads it
  double image_width = 0.0;       // kept and cloned; no operation reads it
  double image_height = 0.0;

 protected:
  ImageMatchHomoModel(const ImageMatchHomoModel&) = default;
};

// 2D affine motion between two frames, fitted to matches only.
class ImageMatchModel : public IRANSACModel {
 public:
  ImageMatchModel() = default;
  ImageMatchModel(double inlier_threshold, double factor, int image_width, int image_height);

  std::unique_ptr<IRANSACModel> Clone() const override;
  bool FitFeatures(const tirn::FeatureList& data) override { return false; }
  // Fewer than 2: false. Exactly 2: the similarity that carries the first pair's segment onto the
  // second's (false when the two first points coincide). 3 or more: least-squares affine fit.
  bool FitMatches(const tirn::MatchList& data) override;
  double FeatureResidual(const FeaturePoint* datum) const override { return 0.0; }
  double MatchResidual(const FeatureCorrespondence* datum) const override;
  bool IsInlier(double residual) const override { return residual <= inlier_threshold; }
  // Every fit sets the whole transform or refuses and leaves it.
  bool FitIgnoresEarlierFits(tirn::InlierKind, size_t) const override { return true; }

  AffineTransform2D affine;
  double inlier_threshold = 0.0;  // pixels
  double factor = 0.0;            // kept and cloned; no operation reads it
  int image_width = 0;            // kept and cloned; no operation reads it
  int image_height = 0;

 protected:
  ImageMatchModel(const ImageMatchModel&) = default;
};

// Marks as outliers the tracks of the features that lie far from the model's homography: with m the
// mean of the smallest int(fraction n) transfer distances, every feature farther than factor m
// has its track marked (locked tracks keep their status). Prints "RMSE:%f\n" with m,
// "Remove %d points\n" with the number of features over the limit, and "\n". With
// int(fraction n) = 0 the mean is undefined and nothing is marked.
void RemoveHomographyOutliers(const ImageMatchHomoModel& model, const tirn::FeatureList& features,
                              double factor, double fraction);
