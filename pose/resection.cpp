// Resection: a camera for one frame from the 3D points its features already see.
#include "pose/resection.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <vector>

#include "base/printed_text.h"
#include "estimation/camera_matrix.h"
#include "estimation/insufficient_points.h"
#include "estimation/nearest_rotation.h"
#include "estimation/ransac.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"
#include "pose/pose_fit.h"
#include "pose/projective_geo_model.h"

namespace {

constexpr int32_t kResectionSample = 6;

tirn::FeatureList ResectionCandidates(VideoFrame& frame) {
  tirn::FeatureList candidates;
  for (auto* array : {&frame.features, &frame.manual_features}) {
    for (FeaturePoint& feature : *array)
      if (feature.track && feature.track->HasPoint()) candidates.push_back(&feature);
  }
  return candidates;
}

ProjectiveGeoModel ResectionModel(const VideoFrame& frame, double inlier_threshold) {
  return ProjectiveGeoModel(inlier_threshold, std::fabs(frame.focal_scale * frame.K(0, 0)),
                            std::fabs(frame.focal_scale * frame.K(1, 1)));
}

// A RANSAC fit of ProjectiveGeoModel to the data, with samples of 6 and at least
// `minimum_iterations` iterations (one per datum above that). Throws InsufficientPointsException
// when the data are too few or the run returns no camera.
template <class List>
std::unique_ptr<IRANSACModel> RunResectionRansac(const VideoFrame& frame, double inlier_threshold,
                                                 const List& data, int32_t minimum_iterations) {
  CRANSAC ransac;
  ransac.sample_size = kResectionSample;
  ransac.iteration_count = std::max<int32_t>(static_cast<int32_t>(data.size()), minimum_iterations);
  ProjectiveGeoModel prototype = ResectionModel(frame, inlier_threshold);
  std::unique_ptr<IRANSACModel> result;
  if constexpr (std::is_same_v<List, tirn::FeatureList>) {
    result = ransac.RunOnFeatures(prototype, data);
  } else {
    result = ransac.RunOnCorrespondences(prototype, data);
  }
  if (!dynamic_cast<ProjectiveGeoModel*>(result.get())) throw InsufficientPointsException();
  return result;
}

}  // namespace

double ResectFrameRansacOver(StructureMotion* model, int32_t frame_index,
                             const tirn::FeatureList& candidates, double inlier_threshold,
                             int32_t minimum_iterations) {
  VideoFrame* frame = model->GetFrame(frame_index);
  const std::unique_ptr<IRANSACModel> result =
      RunResectionRansac(*frame, inlier_threshold, candidates, minimum_iterations);
  auto& fitted = static_cast<ProjectiveGeoModel&>(*result);
  frame->pose = fitted.camera;
  return fitted.RemoveOutliers(candidates);
}

double ResectFrameRansac(StructureMotion* model, int32_t frame_index, double inlier_threshold) {
  return ResectFrameRansacOver(model, frame_index, ResectionCandidates(*model->GetFrame(frame_index)),
                               inlier_threshold, 300);
}

double ResectFrameRelativeRansac(StructureMotion* model, int32_t frame_index,
                                 tirn::Mat4& correction, double inlier_threshold) {
  VideoFrame* frame = model->GetFrame(frame_index);
  const tirn::Mat3 R = frame->GetRotation();
  const tirn::Vec3 t = frame->GetTranslation();
  std::vector<ProjectionCorrespondence> storage;
  for (const FeaturePoint* feature : ResectionCandidates(*frame)) {
    const tirn::Vec3 c = R * feature->track->GetPoint() + t;
    storage.push_back({feature->normalized_x, feature->normalized_y, c[0], c[1], c[2]});
  }
  tirn::CorrespondenceList correspondences;
  for (ProjectionCorrespondence& c : storage) correspondences.push_back(&c);

  const std::unique_ptr<IRANSACModel> result =
      RunResectionRansac(*frame, inlier_threshold, correspondences, 100);
  auto* fitted = static_cast<ProjectiveGeoModel*>(result.get());
  const tirn::CorrespondenceList* inliers = fitted->InlierCorrespondences();
  if (inliers && inliers->size() >= kResectionSample) {
    // A run over correspondences fits its result to the best consensus starting from the camera
    // of its last sample, which may hold an outlier and lead the refinement astray: start from
    // the linear estimate over the consensus instead.
    fitted->camera = EstimateProjectionFromCorrespondences(*inliers);
    fitted->FitCorrespondences(*inliers);
  }
  correction = fitted->camera;
  if (!inliers || inliers->empty()) return 0.0;
  double sum = 0.0;
  for (const ProjectionCorrespondence* c : *inliers) {
    const double r = fitted->CorrespondenceResidual(c);
    sum += r * r;
  }
  const double rmse = std::sqrt(sum / static_cast<double>(inliers->size()));
  tirn::PrintText("RMSE:%f\tgood points:%d\n", rmse, static_cast<int>(inliers->size()));
  return rmse;
}

bool RigidPoseOfProjectiveCamera(const StructureMotion& model, const VideoFrame& frame,
                                 tirn::Mat3& rotation, tirn::Vec3& translation,
                                 tirn::Mat3* scaled) {
  // P = c [R | t] for some scale c: det of the left block is c^3, so dividing by its signed cube
  // root leaves a matrix close to a rotation with a positive determinant.
  tirn::Mat3 M = GetPoseRotation(frame.pose);
  const tirn::Vec3 T = GetPoseTranslation(frame.pose);
  const double d = M.determinant();
  const double c = (d > 0.0 ? 1.0 : -1.0) * std::cbrt(std::fabs(d));
  M /= c;
  if (scaled) *scaled = M;
  const double focal_px = std::fabs(frame.focal_scale * frame.K(0, 0));
  const double width = model.image_width, height = model.image_height;
  const double weight = (height * height + width * width) / ((4.0 * focal_px) * (4.0 * focal_px));
  const double q = NearestRotation(M, weight);
  rotation = M;
  translation = T / (q * c);
  return c != 0.0 && rotation.allFinite() && translation.allFinite();
}

double ResectFrame(StructureMotion* model, int32_t frame_index, double inlier_threshold) {
  VideoFrame* frame = model->GetFrame(frame_index);
  tirn::PrintText("\nno:%d\n", frame_index);
  const tirn::Mat4 previous_pose = frame->pose;
  ResectFrameRansac(model, frame_index, inlier_threshold);

  tirn::Mat3 M;
  tirn::Vec3 t;
  if (!RigidPoseOfProjectiveCamera(*model, *frame, M, t)) {
    // A camera whose left block is singular holds no rotation: keep the pose the frame had.
    frame->pose = previous_pose;
    tirn::PrintText("The fitted camera has no pose: the frame keeps its previous one.\n");
    throw InsufficientPointsException();
  }
  SetPoseFromRT(frame->pose, M, t);
  return OptimizeFramePose(model, frame_index, frame->pose, false, 4.0, 50);
}
