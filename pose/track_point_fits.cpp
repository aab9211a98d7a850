// Homography and projection fits from a frame's features to the 3D points of their tracks.
#include "pose/track_point_fits.h"

#include "model/match_set.h"

namespace {

// The features as 2D-3D correspondences (normalised image pair, track point), with the pointer
// list the estimators take; the pointers stay valid while the object lives.
struct FeatureCorrespondences {
  explicit FeatureCorrespondences(const std::vector<FeaturePoint*>& features) {
    items.reserve(features.size());
    for (const FeaturePoint* f : features)
      items.push_back({f->normalized_x, f->normalized_y, f->track->X, f->track->Y, f->track->Z});
    pointers.reserve(items.size());
    for (ProjectionCorrespondence& c : items) pointers.push_back(&c);
  }
  std::vector<ProjectionCorrespondence> items;
  std::vector<ProjectionCorrespondence*> pointers;
};

}  // namespace

HomoTransform EstimateHomographyFromFeatures(const std::vector<FeaturePoint*>& features,
                                             double* final_cost) {
  std::vector<PointPair> pairs;
  pairs.reserve(features.size());
  for (const FeaturePoint* f : features) pairs.push_back({f->track->X, f->track->Y, f->x, f->y});
  return EstimateHomographyFromPointPairs(pairs, final_cost);
}

void RefineHomographyFromFeatures(const std::vector<FeaturePoint*>& features, HomoTransform& H) {
  std::vector<HomogeneousPointPair> pairs;
  pairs.reserve(features.size());
  for (const FeaturePoint* f : features)
    pairs.push_back({f->x, f->y, f->track->X, f->track->Y, f->track->Z});
  RefineHomographyFromHomogeneousPairs(pairs, H);
}

ProjectiveMatirx EstimateProjectionFromFeatures(const std::vector<FeaturePoint*>& features) {
  ResectionObservationBuffer obs(features.size());
  for (size_t i = 0; i < features.size(); ++i) {
    const FeaturePoint* f = features[i];
    obs[i] = {f->normalized_x, f->normalized_y, f->track->X, f->track->Y, f->track->Z};
  }
  return obs.Estimate();
}

void RefineProjectionFromFeatures(const std::vector<FeaturePoint*>& features, ProjectiveMatirx& P) {
  RefineProjectionFromCorrespondences(FeatureCorrespondences(features).pointers, P);
}
