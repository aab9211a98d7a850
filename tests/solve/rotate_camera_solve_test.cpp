// The rotating-camera solve: which key frames go through the homography phase and which join as
// rotating cameras, the state a solve leaves, accuracy of the three focal models on kit pans, and
// the clean failures (unsupported model, too few key frames, too few shared tracks, a
// calibration that finds no focal length).
#include "solve/rotate_camera_solve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/math_types.h"
#include "estimation/random15.h"
#include "model/camera_motion.h"
#include "model/camera_solver.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "solve/solve_services.h"
#include "support/capture_output.h"
#include "support/rotation_scene.h"
#include "support/scene_model.h"
#include "tracking/tracking_services.h"

namespace {

using tirn::Mat3;
using tirn::Vec3;
using tirn::test::CaptureStdout;

// Every test draws its RANSAC samples from a generator of its own.
class RotateCameraSolve : public ::testing::Test {
 protected:
  void SetUp() override {
    tirn::InstallTrackingServices();
    tirn::InstallSolveServices();
  }

 private:
  tirn::Random15 random_{11};
  tirn::ScopedProcessRandom scoped_{random_};
};

struct PanSolve {
  std::unique_ptr<CameraMotion> model = std::make_unique<CameraMotion>();
  tirn::kit::RotationScene scene;

  double MaxRotationErrorDeg() const {
    double worst = 0.0;
    for (int32_t f = 0; f < model->GetFrameCount(); ++f)
      worst = std::max(worst, tirn::kit::RotationErrorDeg(model->GetFrame(f)->GetRotation(),
                                                          scene.rotations[f]));
    return worst;
  }
  double MaxFocalError() const {
    double worst = 0.0;
    for (int32_t f = 0; f < model->GetFrameCount(); ++f) {
      const double fitted = model->GetFrame(f)->GetIntrinsicMatrix()(0, 0);
      const double truth = scene.truth.cameras[f].K(0, 0);
      worst = std::max(worst, std::fabs(fitted / truth - 1.0));
    }
    return worst;
  }
};

// The kit's pan with 0.5 pixel noise; its model holds the true intrinsics, which the solves of an
// unknown focal length replace by the default start.
void MakePan(PanSolve* pan, int frames, double focal_ramp = 0.0) {
  tirn::kit::RotationSceneOptions options;
  options.frames = frames;
  options.noise_px = 0.5;
  options.seed = 5;
  options.focal_ramp = focal_ramp;
  std::string error;
  ASSERT_TRUE(tirn::kit::MakeRotationModel(options, pan->model.get(), &pan->scene, &error))
      << error;
}

std::set<int32_t> Matches(const std::string& text, const std::regex& pattern) {
  std::set<int32_t> frames;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it)
    frames.insert(std::stoi((*it)[1]));
  return frames;
}

size_t Count(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++count;
  return count;
}

// What every successful solve leaves: frame 0 at the identity, every translation zero, inverse
// poses that match, and every ray scaled to 300 along the first key frame's optical axis (the
// rays are (X, Y, 1) in that camera until the world moves to frame 0 and grows by 300).
void ExpectSolvedState(const CameraMotion& model) {
  EXPECT_LT((model.GetFrame(0)->GetRotation() - Mat3::Identity()).norm(), 1e-12);
  for (const VideoFrame* frame : model.frames) {
    EXPECT_EQ(frame->GetTranslation().norm(), 0.0) << frame->frame_number;
    EXPECT_LT((frame->inverse_pose * frame->pose - tirn::Mat4::Identity()).norm(), 1e-9)
        << frame->frame_number;
  }
  ASSERT_FALSE(model.solve_key_frames.empty());
  const Mat3 first_key = model.GetFrame(model.solve_key_frames[0])->GetRotation();
  int rays = 0;
  for (const MatchSet* track : model.linker->all_tracks) {
    if (!track->HasPoint()) continue;
    ++rays;
    EXPECT_NEAR((first_key * track->GetPoint()).z(), 300.0, 1e-9);
  }
  EXPECT_GT(rays, 50);
}

TEST_F(RotateCameraSolve, AnUnsupportedCameraModelTouchesNothing) {
  PanSolve pan;
  MakePan(&pan, 6);
  pan.model->camera_model = 0x1113;
  const tirn::Mat4 pose = pan.model->GetFrame(3)->pose;
  const int status = pan.model->linker->all_tracks[0]->status;
  bool solved = true;
  const std::string out = CaptureStdout([&] { solved = TrackRotateCamera(pan.model.get()); });
  EXPECT_FALSE(solved);
  EXPECT_EQ(out, "Unsupport Type!\n");
  EXPECT_EQ(pan.model->GetFrame(3)->pose, pose);
  EXPECT_EQ(pan.model->linker->all_tracks[0]->status, status);
}

// The first five key frames of the selection's order are calibrated from their homographies
// ("no:%d,\t%f" before and after each refinement); the other key frames and every other frame
// get their rotation from their own homography ("RMSE:%f" then "no:%d bef:").
TEST_F(RotateCameraSolve, FirstFiveKeysAreHomographyCamerasTheRestJoinAsRotations) {
  struct Case {
    const char* name;
    std::vector<int32_t> linked;
    bool full_adjustment;
  };
  const Case cases[] = {
      {"four keys", {0, 4, 8, 12}, true},
      {"seven keys", {0, 2, 4, 6, 8, 10, 12}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PanSolve pan;
    MakePan(&pan, 13);
    pan.model->camera_model = tirn::kCameraAllKnown;
    pan.model->linked_key_frames = c.linked;
    pan.model->full_adjustment = c.full_adjustment;
    pan.model->optimize_initial_frames = false;  // the rotating solve orders its keys anyway
    bool solved = false;
    const std::string out = CaptureStdout([&] { solved = TrackRotateCamera(pan.model.get()); });
    ASSERT_TRUE(solved) << out;

    const std::vector<int32_t>& order = pan.model->solve_key_frames;
    ASSERT_EQ(order.size(), c.linked.size());
    EXPECT_TRUE(std::is_permutation(order.begin(), order.end(), c.linked.begin()));
    const std::set<int32_t> calibrated(order.begin(),
                                       order.begin() + std::min<size_t>(order.size(), 5));
    EXPECT_EQ(Matches(out, std::regex("no:(\\d+),\t")), calibrated);
    std::set<int32_t> own_homography;
    for (int32_t f = 0; f < pan.model->GetFrameCount(); ++f)
      if (!calibrated.count(f)) own_homography.insert(f);
    EXPECT_EQ(Matches(out, std::regex("RMSE:[-0-9.a-z]+no:(\\d+) bef:")), own_homography);
    if (c.full_adjustment) {
      // The adjustments of the calibrated keys, of all keys and of all frames.
      EXPECT_EQ(Count(out, "Rotation BA: focal known!\n"), 3u);
    }
    ExpectSolvedState(*pan.model);
    EXPECT_LT(pan.MaxRotationErrorDeg(), 0.1);
  }
}

// The whole stage as the pipeline runs it: key frames by track linking, default intrinsics when
// the focal length is to be found.
TEST_F(RotateCameraSolve, EachFocalModelRecoversThePan) {
  struct Case {
    const char* name;
    int32_t camera_model;
    double focal_ramp;
    double focal_tolerance;
    // A fitted focal length off by a fraction e turns a pan of a degrees by about e a degrees:
    // 0.3% of this pan's 40 degrees is 0.12.
    double rotation_tolerance_deg;
  };
  const Case cases[] = {
      {"known focal", tirn::kCameraAllKnown, 0.0, 1e-12, 0.1},
      {"constant focal from the default start", tirn::kCameraFocalConstant, 0.0, 0.01, 0.15},
      {"variable focal on a 30% zoom", tirn::kCameraFocalVariable, 0.3, 0.03, 0.15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PanSolve pan;
    MakePan(&pan, 20, c.focal_ramp);
    CameraMotion& model = *pan.model;
    model.camera_model = c.camera_model;
    model.focal_estimated = c.camera_model == tirn::kCameraAllKnown ? 0 : 1;
    bool solved = false;
    const std::string out = CaptureStdout([&] { solved = model.camera_tracker->Track(); });
    ASSERT_TRUE(solved) << out;
    EXPECT_GE(model.linked_key_frames.size(), 3u);
    ExpectSolvedState(model);
    EXPECT_LT(pan.MaxRotationErrorDeg(), c.rotation_tolerance_deg);
    EXPECT_LT(pan.MaxFocalError(), c.focal_tolerance);
  }
}

// A hand-made sequence: `tracks` tracks at grid points of frame 0, each frame seeing them where
// its pixel map sends them; the tracks from `frame1_tracks` on skip frame 1.
void MakeMappedSequence(const std::vector<Mat3>& maps, int tracks, int frame1_tracks,
                        CameraMotion* model) {
  tirn::kit::PopulateModelFromPositions(
      static_cast<int>(maps.size()), tracks,
      [&](int t, int f) -> std::optional<Eigen::Vector2d> {
        if (f == 1 && t >= frame1_tracks) return std::nullopt;
        const Vec3 p0(60.0 + 83.0 * (t % 7) + 3.0 * (t / 7),
                      40.0 + 61.0 * (t / 7) + 2.0 * (t % 7), 1.0);
        return (maps[f] * p0).hnormalized();
      },
      model);
  model->linked_key_frames.clear();
  for (size_t f = 0; f < maps.size(); ++f) model->linked_key_frames.push_back(static_cast<int>(f));
}

Mat3 PixelShift(double dx, double dy) {
  Mat3 m = Mat3::Identity();
  m(0, 2) = dx;
  m(1, 2) = dy;
  return m;
}

bool InversePosesMatch(const CameraMotion& model) {
  for (const VideoFrame* frame : model.frames)
    if ((frame->inverse_pose * frame->pose - tirn::Mat4::Identity()).norm() > 1e-12) return false;
  return true;
}

TEST_F(RotateCameraSolve, FewerThanThreeKeyFramesFailBeforeAnythingChanges) {
  CameraMotion model;
  MakeMappedSequence({Mat3::Identity(), PixelShift(8, 1), PixelShift(16, 2)}, 35, 35, &model);
  model.linked_key_frames = {0, 2};
  model.solve_key_frames = {7};
  model.GetFrame(1)->SetRotation(tirn::RotationFromEulerZYX(0.1, 0.0, 0.0));
  const tirn::Mat4 pose = model.GetFrame(1)->pose;
  bool solved = true;
  const std::string out = CaptureStdout([&] { solved = TrackRotateCamera(&model); });
  EXPECT_FALSE(solved);
  EXPECT_EQ(out, "The rotating-camera solve needs three key frames, 2 picked.\n");
  EXPECT_EQ(model.GetFrame(1)->pose, pose);
  EXPECT_EQ(model.solve_key_frames, std::vector<int32_t>{7});
}

TEST_F(RotateCameraSolve, FirstKeysSharingTooFewTracksEndInsufficient) {
  // Frames 0 and 1, the first pair of the only triple, share 3 tracks.
  CameraMotion model;
  MakeMappedSequence({Mat3::Identity(), PixelShift(8, 1), PixelShift(16, 2)}, 35, 3, &model);
  model.camera_model = tirn::kCameraFocalConstant;
  bool solved = true;
  const std::string out = CaptureStdout([&] { solved = TrackRotateCamera(&model); });
  EXPECT_FALSE(solved);
  EXPECT_NE(out.find("List of data is smaller than minimum fit requires."), std::string::npos);
  const std::string last_line = "Insufficient error!\n";
  EXPECT_TRUE(out.size() >= last_line.size() &&
              out.compare(out.size() - last_line.size(), last_line.size(), last_line) == 0)
      << out;
  EXPECT_TRUE(InversePosesMatch(model));
}

// Homographies that no camera turning about its centre makes: in normalised units they shift
// x and tilt the picture plane about the y axis, so the linear focal fit gives a negative square.
TEST_F(RotateCameraSolve, ACalibrationWithoutFocalLengthFails) {
  struct Case {
    const char* name;
    int32_t camera_model;
    const char* line;
  };
  const Case cases[] = {
      {"constant", tirn::kCameraFocalConstant,
       "No focal length fits the key frames' homographies: the camera is not solved.\n"},
      {"variable", tirn::kCameraFocalVariable,
       "No focal lengths fit the key frames' homographies: the camera is not solved.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraMotion defaults;
    defaults.image_width = 640;
    defaults.image_height = 360;
    defaults.SetDefaultIntrinsics();
    const Mat3 k = defaults.GetIntrinsicMatrix();
    Mat3 m1, m2;
    m1 << 1, 0, 0.1, 0, 1, 0, 0.1, 0, 1;
    m2 << 1, 0, 0.2, 0, 1, 0, 0.15, 0, 1;
    CameraMotion model;
    MakeMappedSequence({Mat3::Identity(), k * m1 * k.inverse(), k * m2 * k.inverse()}, 35, 35,
                       &model);
    model.camera_model = c.camera_model;
    bool solved = true;
    const std::string out = CaptureStdout([&] { solved = TrackRotateCamera(&model); });
    EXPECT_FALSE(solved);
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_EQ(out.find("Rotation BA"), std::string::npos);
    EXPECT_TRUE(InversePosesMatch(model));
    for (const VideoFrame* frame : model.frames) EXPECT_TRUE(frame->pose.allFinite());
  }
}

TEST_F(RotateCameraSolve, VariableFocalChainsEveryFrameFromTheOneBefore) {
  // Keys 0, 10, 20 in 25 frames: frames 1..9, 11..19 and 21..24 start from their predecessor and
  // are refined with outlier removal ("refine:%f"); no frame lies before frame 0.
  PanSolve pan;
  MakePan(&pan, 25, 0.1);
  CameraMotion& model = *pan.model;
  model.camera_model = tirn::kCameraFocalVariable;
  model.linked_key_frames = {0, 10, 20};
  bool solved = false;
  const std::string out = CaptureStdout([&] { solved = TrackRotateCamera(&model); });
  ASSERT_TRUE(solved) << out;
  std::set<int32_t> chained;
  for (int32_t f = 1; f < 25; ++f)
    if (f != 10 && f != 20) chained.insert(f);
  EXPECT_EQ(Matches(out, std::regex("no:(\\d+) bef:[^\n]*\nrefine:")), chained);
  EXPECT_EQ(Count(out, "refine:"), chained.size());
  EXPECT_TRUE(Matches(out, std::regex("RMSE:[-0-9.a-z]+no:(\\d+) bef:")).empty())
      << "a frame was solved from its own homography";
  ExpectSolvedState(model);
  EXPECT_LT(pan.MaxFocalError(), 0.03);
}

}  // namespace

namespace {

TEST_F(RotateCameraSolve, RotationsFromHomographiesOfEveryFrame) {
  PanSolve pan;
  MakePan(&pan, 6);
  CameraMotion& model = *pan.model;
  tirn::kit::ToHomographyForm(&model);
  for (VideoFrame* frame : model.frames) {
    frame->pose.setIdentity();
    frame->inverse_pose.setIdentity();
  }
  // A homography is only known up to scale: a negative one must give the same rotation.
  model.GetFrame(4)->accumulated_transform *= -2.0;
  int32_t count = 0;
  const std::string out =
      CaptureStdout([&] { count = InitRotationsFromHomographies(&model); });
  EXPECT_EQ(count, 6);
  for (int32_t f = 0; f < 6; ++f) {
    const VideoFrame& frame = *model.GetFrame(f);
    EXPECT_LT(tirn::kit::RotationErrorDeg(frame.GetRotation(), pan.scene.rotations[f]), 1e-9) << f;
    EXPECT_LT((frame.inverse_pose * frame.pose - tirn::Mat4::Identity()).norm(), 1e-9) << f;
  }
  EXPECT_EQ(Count(out, "det:1.000000\n"), 6u) << out;
  EXPECT_TRUE(std::regex_search(
      out, std::regex("^det:1.000000\nno:0\t anglex:-?0.000000\t angley:-?0.000000\t "
                      "i,anglez:-?0.000000\ndet:")))
      << out;
}

}  // namespace
