// Two exact shots of one kit scene, each held in a frame of its own (moved, turned and scaled by
// a known similarity), matched track for track: estimating the transforms and moving the projects
// must put both shots' cameras and points in the first shot's frame to the file's rounding, and
// the scoring the benchmarks use must then find both shots on the truth under one similarity.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "advanced/video_set.h"
#include "advanced/video_set_alignment.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "support/evaluation.h"
#include "support/scene_kit.h"
#include "support/scene_model.h"
#include "support/scene_tracks.h"
#include "support/scratch_dir.h"
#include "support/track_match_fixtures.h"

namespace {

using tirn::kit::Camera;
using tirn::kit::Similarity;
using tirn::test::Quietly;

Similarity MakeKnownSimilarity(double scale, double x, double y, double z, Eigen::Vector3d offset) {
  Similarity s;
  s.scale = scale;
  s.rotation = tirn::TransformRotation(x, y, z);
  s.translation = offset;
  return s;
}

struct FramedShot {
  tirn::kit::SyntheticSequence truth;  // in the scene's own frame
  Similarity into_own_frame;           // scene frame -> the frame the shot is held in
  std::vector<tirn::kit::SyntheticTrack> tracks;
  std::string project;
};

// Saves the shot's exact project (true intrinsics, poses and points) with every camera and point
// taken into the shot's own frame by the kit's own camera transform, not by the model's.
void SaveFramedShot(FramedShot& shot, const std::string& path) {
  tirn::kit::SyntheticSequence moved = shot.truth;
  for (Camera& camera : moved.cameras) camera = tirn::kit::TransformCamera(camera, shot.into_own_frame);
  for (auto& point : moved.scene.points) point.position = shot.into_own_frame.Apply(point.position);
  CameraMotion model;
  model.Initialize();
  tirn::kit::ModelOptions options;
  options.true_poses = true;
  options.true_points = true;
  tirn::kit::ModelTruth unused;
  tirn::kit::PopulateModel(moved, shot.tracks, options, &model, &unused);
  tirn::test::CurrentDirectoryGuard restore;
  ASSERT_TRUE(Quietly([&] { return model.SaveProject(path); }));
  shot.project = path;
}

std::unique_ptr<CameraMotion> LoadShot(const std::string& path) {
  auto model = std::make_unique<CameraMotion>();
  model->Initialize();
  tirn::test::CurrentDirectoryGuard restore;
  EXPECT_TRUE(Quietly([&] { return model->LoadProject(path, false); }));
  return model;
}

TEST(CommonFrame, EstimatedTransformsPutTwoShotsOfOneSceneInTheFirstShotsFrame) {
  tirn::test::ScratchDir dir("tirn-common-frame");
  // An orbit and a straight sideways truck: the truck's centres lie on a line, so scoring it
  // must take the rotation about that line from the orientations.
  std::vector<FramedShot> shots(2);
  const char* presets[] = {"orbit", "truck"};
  shots[0].into_own_frame = MakeKnownSimilarity(2.5, 0.3, -0.8, 1.9, {4.0, -1.0, 2.0});
  shots[1].into_own_frame = MakeKnownSimilarity(0.37, -1.2, 0.6, -2.4, {-3.0, 7.5, 0.5});
  for (size_t k = 0; k < shots.size(); ++k) {
    tirn::kit::PresetOptions options;
    options.frames = 10;
    std::string error;
    ASSERT_TRUE(tirn::kit::MakePreset(presets[k], options, &shots[k].truth, &error)) << error;
    tirn::kit::TrackOptions track_options;
    track_options.min_length = 3;
    shots[k].tracks = tirn::kit::MakeTracks(shots[k].truth.scene, shots[k].truth.cameras, track_options);
    SaveFramedShot(shots[k], dir.File(std::string(presets[k]) + ".tir"));
  }
  ASSERT_EQ(shots[0].truth.scene.points.size(), shots[1].truth.scene.points.size());

  // Every scene point followed in both shots gives one exact match (first track of each).
  std::map<int, int> first_track_of_point;
  for (size_t t = 0; t < shots[1].tracks.size(); ++t)
    first_track_of_point.emplace(shots[1].tracks[t].point, static_cast<int>(t));
  std::string matches;
  int match_count = 0;
  std::map<int, bool> matched_point;
  for (size_t t = 0; t < shots[0].tracks.size(); ++t) {
    const int point = shots[0].tracks[t].point;
    const auto other = first_track_of_point.find(point);
    if (other == first_track_of_point.end() || matched_point[point]) continue;
    matched_point[point] = true;
    matches += "0 1 " + std::to_string(t) + " " + std::to_string(other->second) + "\n";
    ++match_count;
  }
  ASSERT_GE(match_count, 20);
  const std::string set_path = dir.File("set.txt");
  tirn::test::WriteFileBytes(set_path, "<Camera Tracks>\n2\norbit.tir\ntruck.tir\n</Camera Tracks>\n"
                                       "<Track Matches>\n" + std::to_string(match_count) + "\n" +
                                       matches + "</Track Matches>\n");
  tirn::VideoSet set;
  tirn::GlobalTransformReport report;
  {
    tirn::test::CurrentDirectoryGuard restore;
    ASSERT_TRUE(Quietly([&] { return set.Load(set_path); }));
    ASSERT_EQ(Quietly([&] { return tirn::EstimateGlobalTransforms(set); }), 2);
    Quietly([&] { tirn::ApplyLoadedTransforms(set, report); });
  }
  EXPECT_EQ(report.saved, 2);
  EXPECT_TRUE(report.skipped.empty());

  // Both shots now lie in the orbit's frame: the truth moved by the orbit's similarity.
  const Similarity& common = shots[0].into_own_frame;
  const double scene_size = common.scale * shots[0].truth.scene.size;
  std::vector<Camera> truth, estimate;
  for (size_t k = 0; k < shots.size(); ++k) {
    SCOPED_TRACE(presets[k]);
    const std::unique_ptr<CameraMotion> model = LoadShot(shots[k].project);
    const std::vector<Camera> cameras = tirn::kit::ModelCameras(*model);
    ASSERT_EQ(cameras.size(), shots[k].truth.cameras.size());
    for (size_t f = 0; f < cameras.size(); ++f) {
      const Camera expected = tirn::kit::TransformCamera(shots[k].truth.cameras[f], common);
      EXPECT_LT((cameras[f].Centre() - expected.Centre()).norm(), 1e-7 * scene_size) << f;
      EXPECT_LT((cameras[f].R - expected.R).norm(), 1e-7) << f;
      Camera named = cameras[f], true_named = shots[k].truth.cameras[f];
      named.name = true_named.name = std::string(presets[k]) + "/" + cameras[f].name;
      // The project has no pictures to give the frames their size.
      named.width = true_named.width;
      named.height = true_named.height;
      estimate.push_back(named);
      truth.push_back(true_named);
    }
    // The points moved with their cameras.
    int checked = 0;
    for (size_t t = 0; t < shots[k].tracks.size(); ++t) {
      const MatchSet& track = *model->linker->all_tracks[t];
      ASSERT_TRUE(track.HasPoint()) << t;
      const Eigen::Vector3d expected =
          common.Apply(shots[k].truth.scene.points[static_cast<size_t>(shots[k].tracks[t].point)].position);
      EXPECT_LT((Eigen::Vector3d(track.X, track.Y, track.Z) - expected).norm(), 1e-6 * scene_size) << t;
      ++checked;
    }
    EXPECT_GT(checked, 0);
  }
  // One similarity for both shots, as the benchmarks score them, finds the truth.
  tirn::kit::CameraEvaluation evaluation;
  std::string error;
  ASSERT_TRUE(tirn::kit::EvaluateCameras(truth, estimate, {}, &evaluation, &error)) << error;
  EXPECT_LT(evaluation.centre.max, 1e-7);
  EXPECT_LT(evaluation.rotation.max, 1e-5);
  EXPECT_NEAR(evaluation.similarity.scale, 1.0 / common.scale, 1e-8);
}

}  // namespace
