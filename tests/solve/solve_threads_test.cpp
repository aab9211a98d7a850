// The solve on several threads: the adjustments evaluate residuals and derivatives in parallel,
// and the cameras they find must not depend on how many threads did it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/math_types.h"
#include "base/parallel_for.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "solve/solve_services.h"
#include "support/capture_output.h"
#include "support/solve_bench.h"
#include "tracking/tracking_services.h"

namespace {

struct SolvedCameras {
  bool solved = false;
  double focal = 0.0;
  std::vector<tirn::Mat4> poses;
  std::vector<tirn::Vec3> points;
  std::string log;
};

// The printed lines less those that say how long a step took.
std::string WithoutTimings(const std::string& log) {
  std::istringstream in(log);
  std::string line, kept;
  while (std::getline(in, line)) {
    if (line.find("time=") == std::string::npos && line.find("Time:") == std::string::npos)
      kept += line + "\n";
  }
  return kept;
}

// The kit's orbit tracked with noise and outlier tracks, solved from the default focal length
// with the full adjustment, on `threads` threads.
SolvedCameras SolveOrbitOn(int32_t threads) {
  tirn::InstallTrackingServices();
  tirn::InstallSolveServices();
  tirn::kit::SolveBenchOptions options;
  options.preset = "orbit";
  options.frames = 30;
  options.noise_px = 0.5;
  options.outliers = 0.05;
  tirn::kit::SolveBenchScene scene;
  std::string error;
  EXPECT_TRUE(tirn::kit::BuildSolveBenchScene(options, tirn::kit::ModelOptions(), &scene, &error))
      << error;
  CameraMotion& model = *scene.model;
  model.camera_model = tirn::kCameraFocalConstant;
  model.focal_estimated = 1;
  model.solve_random_seed = 1;
  model.full_adjustment = true;
  SolvedCameras out;
  tirn::SetWorkerThreads(threads);
  const std::string log = tirn::test::CaptureStdout([&] {
    out.solved = model.SelectKeyFrames() && model.SolveCamera();
  });
  tirn::SetWorkerThreads(0);
  out.log = WithoutTimings(log);
  out.focal = model.fx * model.focal_scale;
  for (const VideoFrame* frame : model.frames) out.poses.push_back(frame->pose);
  for (const MatchSet* track : model.linker->all_tracks) {
    if (track->HasPoint()) out.points.push_back(track->GetPoint());
  }
  return out;
}

TEST(SolveThreads, OneThreadAndManyGiveIdenticalCamerasPointsAndOutput) {
  const SolvedCameras one = SolveOrbitOn(1);
  ASSERT_TRUE(one.solved);
  ASSERT_FALSE(one.points.empty());
  for (int32_t threads : {3, 8}) {
    SCOPED_TRACE(threads);
    const SolvedCameras many = SolveOrbitOn(threads);
    ASSERT_TRUE(many.solved);
    EXPECT_EQ(many.focal, one.focal);
    ASSERT_EQ(many.poses.size(), one.poses.size());
    for (size_t f = 0; f < one.poses.size(); ++f) EXPECT_EQ(many.poses[f], one.poses[f]) << f;
    ASSERT_EQ(many.points.size(), one.points.size());
    for (size_t p = 0; p < one.points.size(); ++p) EXPECT_EQ(many.points[p], one.points[p]) << p;
    // Work run side by side prints what a one-thread run prints, in the same order.
    EXPECT_EQ(many.log, one.log);
  }
}

}  // namespace
