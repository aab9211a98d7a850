// RANSAC model of a 3x4 projective camera fitted to 2D-3D pairs (frame resection), 6 points minimal.
#pragma once

#include <memory>

#include "estimation/projection_matrix.h"
#include "estimation/ransac.h"

// Residuals are in pixels: the normalised reprojection error scaled by scale_x (|focal scale K00|)
// and scale_y (|focal scale K11|) of the frame.
class ProjectiveGeoModel : public IRANSACModel {
 public:
  ProjectiveGeoModel() = default;
  ProjectiveGeoModel(double inlier_threshold, double scale_x, double scale_y);

  // Same threshold, scales and camera; no inlier list.
  std::unique_ptr<IRANSACModel> Clone() const override;
  // Fewer than 6 items: false, camera unchanged. Exactly 6: linear estimate. More: refines the
  // camera the model holds, in place, over all items.
  bool FitCorrespondences(const tirn::CorrespondenceList& data) override;
  bool FitFeatures(const tirn::FeatureList& data) override;
  bool FitMatches(const tirn::MatchList& data) override { return false; }
  double CorrespondenceResidual(const ProjectionCorrespondence* datum) const override;
  // Against the feature's normalised pair and its track's point.
  double FeatureResidual(const FeaturePoint* datum) const override;
  double MatchResidual(const FeatureCorrespondence* datum) const override { return 0.0; }
  bool IsInlier(double residual) const override { return residual <= inlier_threshold; }
  // Six items or fewer: a linear estimate or a refusal, never a refinement of the held camera.
  bool FitIgnoresEarlierFits(tirn::InlierKind kind, size_t count) const override;

  // With rmse the root mean square residual over the model's feature inlier list, marks as
  // outliers the tracks of the given features whose residual exceeds 4.5 rmse (locked tracks keep
  // their status but still count as removed) and prints "points:%d\t", "RMSE:%f" and
  // "Remove %d points" without line ends. Returns the mean residual of the features kept (not a
  // number when none is kept), or 0 without changing anything when the model has no inlier list.
  double RemoveOutliers(const tirn::FeatureList& features);

  ProjectiveMatirx camera;
  double inlier_threshold = 0.0;  // pixels
  double scale_x = 1.0;
  double scale_y = 1.0;

 protected:
  ProjectiveGeoModel(const ProjectiveGeoModel&) = default;

 private:
  double PixelResidual(double x, double y, double X, double Y, double Z) const;
};
