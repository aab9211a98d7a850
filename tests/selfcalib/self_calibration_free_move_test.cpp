// Free-move self-calibration: the metric upgrade of a projective reconstruction on exact, noisy
// and unusable cameras, the calibration score of a key-frame triple, and the rules that turn the
// fit into the triple's figures.
#include "selfcalib/self_calibration_free_move.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "model/camera_frame.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "selfcalib/key_frame_triple.h"
#include "support/capture_output.h"
#include "support/kit_random.h"
#include "support/projective_scenes.h"
#include "support/solve_scenes.h"

namespace {

using tirn::Mat4;
using tirn::Vec3;
using tirn::Vec4;
using tirn::VecX;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Three orbit frames 10 degrees apart, with their true poses and points.
tirn::kit::PointCloudModel TripleScene() {
  // The true poses and points are needed because MakeProjectiveStart distorts a reconstruction
  // that must already be in the model.
  tirn::kit::ModelOptions options;
  options.true_poses = true;
  options.true_points = true;
  return tirn::kit::PointCloudModel(tirn::kit::OrbitPointCloud(40, 3, 20.0), options);
}

// An orbit of `frames` frames 6 degrees apart, with true poses and points.
tirn::kit::PointCloudModel OrbitScene(int frames) {
  tirn::kit::ModelOptions options;
  options.true_poses = true;
  options.true_points = true;
  // The last argument is the whole arc, and n frames have n - 1 gaps between them: 6 frames span
  // 30 degrees.
  return tirn::kit::PointCloudModel(tirn::kit::OrbitPointCloud(60, frames, 6.0 * (frames - 1)),
                                    options);
}

// Everything of the model that a calibration may change.
struct ModelState {
  // A snapshot by value: later changes to the model do not reach it, so a state taken before a
  // call can be compared with one taken after it.
  std::vector<Mat4> poses, inverse_poses;
  std::vector<double> focal_scales, normalized;
  std::vector<Vec3> points;
  std::vector<int32_t> statuses;

  explicit ModelState(const tirn::kit::PointCloudModel& scene) {
    const CameraMotion& model = *scene.model;
    for (int i = 0; i < model.GetFrameCount(); ++i) {
      const VideoFrame* f = model.GetFrame(i);
      poses.push_back(f->pose);
      inverse_poses.push_back(f->inverse_pose);
      focal_scales.push_back(f->focal_scale);
      for (const FeaturePoint& p : f->features) {
        // Of each feature only the normalised coordinates are recorded; a change to another field
        // of a feature would not show in the comparison.
        normalized.push_back(p.normalized_x);
        normalized.push_back(p.normalized_y);
      }
    }
    for (const MatchSet* t : scene.tracks()) {
      points.push_back(t->GetPoint());
      statuses.push_back(t->status);
    }
  }
  // Bit for bit, NaN included.
  bool operator==(const ModelState& o) const {
    // Compares bytes because NaN == NaN is false: a model spoiled with a NaN would never equal its
    // own snapshot under ==. The price is that 0.0 and -0.0 count as different. The sizes are
    // compared first so that memcmp stays inside both arrays.
    const auto same = [](const auto& a, const auto& b) {
      return a.size() == b.size() &&
             std::memcmp(a.data(), b.data(), a.size() * sizeof(a[0])) == 0;
    };
    return same(poses, o.poses) && same(inverse_poses, o.inverse_poses) &&
           same(focal_scales, o.focal_scales) && same(normalized, o.normalized) &&
           same(points, o.points) && same(statuses, o.statuses);
  }
};

// The projective cameras of a camera with focal scale f whose reference is [I | 0]:
// lambda K [R | t] diag(K^-1, 1) G, K = diag(f, f, 1), for the true poses after the first, each
// turned 20 degrees about a random axis so that the rotation axes differ (an orbit alone turns
// about one axis, which leaves the focal length to the prior). Then, as noise, every pose is
// turned by `turn_deg` about a random axis and moved by `shift` in a random direction.
std::vector<Mat4> GeneralProjectiveCameras(const tirn::kit::PointCloudModel& scene, double f,
                                           double turn_deg, double shift, const Vec3& g) {
  // A fixed seed gives the same sequence on each call. Three directions are drawn for each camera
  // even when the noise is zero, so the 20 degree turns have the same axes in the noisy and the
  // exact case.
  tirn::kit::KitRandom random(7);
  const auto random_direction = [&random] {
    return Vec3(random.Uniform(-1, 1), random.Uniform(-1, 1), random.Uniform(-1, 1)).normalized();
  };
  const auto turn = [](double deg, const Vec3& axis) {
    return Eigen::AngleAxisd(deg * M_PI / 180.0, axis).toRotationMatrix();
  };
  const std::vector<double> scales = tirn::kit::SpreadProjectiveScales();
  std::vector<Mat4> cameras;
  // Starts at 1 because the reference camera [I | 0] is implied and not returned; cameras[i - 1]
  // belongs to frame i.
  for (int i = 1; i < scene.model->GetFrameCount(); ++i) {
    Mat4 pose = scene.model->GetFrame(i)->pose;
    // Both turns act on the rotation block alone and leave the translation column as it is. The
    // first is part of the true camera, the second is noise.
    pose.block<3, 3>(0, 0) = turn(20.0, random_direction()) * pose.block<3, 3>(0, 0);
    pose.block<3, 3>(0, 0) = turn(turn_deg, random_direction()) * pose.block<3, 3>(0, 0);
    pose.block<3, 1>(0, 3) += shift * random_direction();
    const Mat4 K = Vec4(f, f, 1.0, 1.0).asDiagonal();
    const Mat4 K_inverse = Vec4(1.0 / f, 1.0 / f, 1.0, 1.0).asDiagonal();
    // The scale multiplies the whole matrix, as a projective camera is known only up to a factor,
    // and the scales repeat when there are more cameras than entries.
    cameras.push_back(scales[(i - 1) % scales.size()] * K * pose * K_inverse *
                      tirn::kit::ProjectiveTransformG(g));
  }
  return cameras;
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search resumes one character after the last hit, so overlapping hits count too: "aa"
  // occurs twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(Calibrate, ExactProjectiveCamerasComeBackMetric) {
  tirn::kit::PointCloudModel scene = OrbitScene(6);
  CameraMotion& model = *scene.model;
  // Comes before the points are read: the upgrade keeps the reference camera fixed, so the points
  // it returns are comparable only with points in the coordinates of frame 0.
  model.AlignWorldToFrame(0);
  std::vector<Vec3> metric_points;
  for (const MatchSet* t : scene.tracks()) metric_points.push_back(t->GetPoint());

  const std::vector<int32_t> keys = {0, 1, 2, 3, 4};  // frame 5 is not a key
  tirn::kit::ProjectiveStartOptions start;
  start.g = Vec3(0.02, -0.01, 0.04);
  // One scale for each key after the reference. Two are negative, so the fit has to cope with a
  // flipped sign as well as with a size.
  start.scales = {2.5, -0.7, 1.3, -3.0};
  tirn::kit::ProjectiveStartTruth truth;
  tirn::kit::MakeProjectiveStart(&model, keys, start, &truth);
  // Taken once the projective start is in place. Only the entries of frame 5 are compared later,
  // so the status change below does not matter to it.
  const ModelState unlisted_before(scene);
  // An outlier track keeps its (projective) point.
  MatchSet* outlier = scene.tracks()[3];
  // Marks the track as an outlier; the loop over the points below skips it, and its point is
  // compared separately.
  outlier->status = 3;
  const Vec3 outlier_point = outlier->GetPoint();
  const Mat4 reference_pose = model.GetFrame(0)->pose;

  // The linear stage alone already finds the quadric of G.
  std::vector<Mat4> cameras;
  // Frame 0 is left out, since the fit takes the cameras after the reference, just as
  // GeneralProjectiveCameras returns them.
  for (size_t i = 1; i < keys.size(); ++i) cameras.push_back(model.GetFrame(keys[i])->pose);
  tirn::VecX linear_x;
  tirn::test::CaptureStdout([&] { tirn::FitFreeMoveQuadric(cameras, &linear_x); });
  const Vec3& g = start.g;
  tirn::VecX expected(5);
  // The unknowns are the squared focal scale, the vector -g and |g|^2. With g = (0.02, -0.01,
  // 0.04) they are 1, -0.02, 0.01, -0.04 and 0.0004 + 0.0001 + 0.0016 = 0.0021.
  expected << 1.0, -g[0], -g[1], -g[2], g.squaredNorm();
  EXPECT_LT((linear_x - expected).cwiseAbs().maxCoeff(), 1e-9) << linear_x.transpose();
  EXPECT_LT((tirn::RectifyingTransform(linear_x) - truth.g).cwiseAbs().maxCoeff(), 1e-9);
  // The inverse is built separately from the same x, so the product is checked to keep the two
  // constructions in step.
  EXPECT_LT((tirn::RectifyingTransform(linear_x) * tirn::InverseRectifyingTransform(linear_x) -
             Mat4::Identity()).cwiseAbs().maxCoeff(), 1e-12);

  bool ok = false;
  const std::string out =
      tirn::test::CaptureStdout([&] { ok = SelfCalibration_FreeMove::Calibrate(&model, keys); });
  ASSERT_TRUE(ok) << out;
  // One report for each key after the reference, four here.
  EXPECT_EQ(CountOf(out, "TestQ(2,2):"), keys.size() - 1);
  EXPECT_EQ(CountOf(out, "K:\n"), keys.size() - 1);
  EXPECT_NE(out.find("f=560.000000\n"), std::string::npos) << out;
  // Three frames are dumped although there are five keys; with two keys the dump has two.
  EXPECT_EQ(CountOf(out, "frameno:"), 3u);

  // Exact equality: the reference pose must not even be rewritten with rounding.
  EXPECT_EQ(model.GetFrame(0)->pose, reference_pose);
  EXPECT_NEAR(model.GetFrame(0)->focal_scale, 1.0, 1e-9);
  for (size_t i = 1; i < keys.size(); ++i) {
    const VideoFrame* f = model.GetFrame(keys[i]);
    SCOPED_TRACE(keys[i]);
    EXPECT_LT((f->pose - truth.metric_poses[i]).cwiseAbs().maxCoeff(), 1e-8);
    // Code that reads inverse_pose would go wrong if only the pose were upgraded, so the two must
    // still be inverses of each other.
    EXPECT_LT((f->pose * f->inverse_pose - Mat4::Identity()).cwiseAbs().maxCoeff(), 1e-12);
    EXPECT_NEAR(f->focal_scale, 1.0, 1e-8);
  }
  const auto& tracks = scene.tracks();
  for (size_t k = 0; k < tracks.size(); ++k) {
    if (tracks[k] == outlier) continue;
    // The tolerance is relative to the scene, because the error of a point grows with the size of
    // its coordinates.
    EXPECT_LT((tracks[k]->GetPoint() - metric_points[k]).norm(), 1e-8 * scene.truth.scene_size) << k;
  }
  EXPECT_EQ(outlier->GetPoint(), outlier_point);
  // The unlisted frame keeps everything.
  const ModelState after(scene);
  EXPECT_EQ(after.poses[5], unlisted_before.poses[5]);
  EXPECT_EQ(after.inverse_poses[5], unlisted_before.inverse_poses[5]);
  EXPECT_EQ(after.focal_scales[5], unlisted_before.focal_scales[5]);
}

TEST(Calibrate, TheQuadricFitHoldsUpUnderCameraNoiseAndLeansOnTheFocalPrior) {
  tirn::kit::PointCloudModel scene = OrbitScene(7);
  // GeneralProjectiveCameras assumes that the reference is [I | 0], so the world is first moved
  // into frame 0.
  scene.model->AlignWorldToFrame(0);
  const Vec3 g(0.03, 0.02, -0.05);
  {
    // Cameras turned 0.3 degrees and moved 0.03 units: the focal scale stays near 1.
    std::vector<Mat4> cameras = GeneralProjectiveCameras(scene, 1.0, 0.3, 0.03, g);
    tirn::VecX x;
    tirn::test::CaptureStdout([&] { x = tirn::FitFreeMoveQuadric(cameras); });
    // x[0] is the squared focal scale, hence the root.
    EXPECT_NEAR(std::sqrt(x[0]), 1.0, 1e-3) << x.transpose();
  }
  {
    // A true focal scale of 1.2: the terms that hold the focal scale near 1 keep the fit
    // between the two.
    std::vector<Mat4> cameras = GeneralProjectiveCameras(scene, 1.2, 0.0, 0.0, g);
    tirn::VecX x;
    tirn::test::CaptureStdout([&] { x = tirn::FitFreeMoveQuadric(cameras); });
    EXPECT_GT(std::sqrt(x[0]), 1.0) << x.transpose();
    // The cameras are exact, so the gap to 1.2 comes from the focal terms alone; x[0] has to land
    // between 1 and 1.44.
    EXPECT_LT(std::sqrt(x[0]), 1.2) << x.transpose();
  }
}

TEST(Calibrate, AnUnusableReconstructionLeavesTheModelAsItWas) {
  struct Case {
    const char* name;
    std::vector<int32_t> keys;
    // Applied after the projective start, so that each case damages an otherwise usable
    // reconstruction. The last two cases damage nothing and fail by their key list.
    std::function<void(CameraMotion&)> spoil;
    const char* message;
  };
  const Case cases[] = {
      {"camera entry not a number", {0, 1, 2, 3},
       [](CameraMotion& m) { m.GetFrame(2)->pose(1, 1) = kNaN; }, "Self-calibration failed"},
      {"principal point far off centre (x0 < 0)", {0, 1, 2, 3},
       [](CameraMotion& m) {
         Mat4 offset = Mat4::Identity();
         // Multiplying from the left adds 8 times the third row of a camera to its first row and 4
         // times to its second, which shifts the whole image by (8, 4) in normalised units.
         offset(0, 2) = 8.0;
         offset(1, 2) = 4.0;
         for (int i : {1, 2, 3}) m.GetFrame(i)->pose = offset * m.GetFrame(i)->pose;
       },
       "Self-calibration failed"},
      {"one key", {0}, [](CameraMotion&) {}, "needs two key frames"},
      {"key beyond the sequence", {0, 1, 9}, [](CameraMotion&) {}, "key frame 9 is not a frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tirn::kit::PointCloudModel scene = OrbitScene(4);
    CameraMotion& model = *scene.model;
    // Made from all four frames whatever keys the case passes on; key 9 could not be used here, as
    // the sequence has only frames 0 to 3.
    tirn::kit::MakeProjectiveStart(&model, {0, 1, 2, 3}, {}, nullptr);
    c.spoil(model);
    // Taken after the damage, so the comparison below covers only what Calibrate itself does.
    const ModelState before(scene);
    // Starts as the opposite of the expected answer, so the check cannot pass on the initial
    // value.
    bool ok = true;
    const std::string out =
        tirn::test::CaptureStdout([&] { ok = SelfCalibration_FreeMove::Calibrate(&model, c.keys); });
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_TRUE(ModelState(scene) == before);
  }
}

TEST(Calibrate, TwoKeysDumpBothFramesOnly) {
  // One camera does not pin the quadric down; only the dump is checked.
  tirn::kit::PointCloudModel scene = OrbitScene(3);
  CameraMotion& model = *scene.model;
  // The keys skip frame 1, so a key's position in the list differs from its frame number.
  tirn::kit::MakeProjectiveStart(&model, {0, 2}, {}, nullptr);
  bool ok = false;
  const std::string out =
      tirn::test::CaptureStdout([&] { ok = SelfCalibration_FreeMove::Calibrate(&model, {0, 2}); });
  ASSERT_TRUE(ok) << out;
  EXPECT_EQ(CountOf(out, "frameno:"), 2u);
}

TEST(Calibrate, TheLinearAndNormalizedUpgradesRunWithTheirOwnReports) {
  using Routine = bool (*)(StructureMotion*, std::vector<int32_t>);
  // The routines share one signature, which lets the table hold plain function pointers; the keys
  // are passed by value.
  const std::pair<const char*, Routine> routines[] = {
      {"linear", &SelfCalibration_FreeMove::CalibrateLinear},
      {"normalized", &SelfCalibration_FreeMove::CalibrateNormalized},
  };
  for (const auto& [name, routine] : routines) {
    SCOPED_TRACE(name);
    tirn::kit::PointCloudModel scene = OrbitScene(4);
    CameraMotion& model = *scene.model;
    tirn::kit::ProjectiveStartOptions start;
    start.scales = {-2.0, 0.8};
    tirn::kit::ProjectiveStartTruth truth;
    tirn::kit::MakeProjectiveStart(&model, {0, 1, 2, 3}, start, &truth);
    bool ok = false;
    const std::string out = tirn::test::CaptureStdout([&] { ok = routine(&model, {0, 1, 2, 3}); });
    ASSERT_TRUE(ok) << out;
    // Compared as std::string, since the name is a const char* and == would compare pointers.
    if (std::string(name) == "linear") {
      // An orbit turns about one axis, which leaves the fit without the focal terms a family of
      // exact quadrics: the upgraded cameras are not compared.
      EXPECT_NE(out.find("1:\tanglex:"), std::string::npos) << out;
      EXPECT_NE(out.find("no:1\terror:"), std::string::npos) << out;
      EXPECT_EQ(out.find("frameno:"), std::string::npos) << out;
      EXPECT_EQ(out.find("K:\n"), std::string::npos) << out;
    } else {
      for (int i = 1; i < 4; ++i) {
        EXPECT_LT((model.GetFrame(i)->pose - truth.metric_poses[i]).cwiseAbs().maxCoeff(), 1e-7)
            << i;
      }
      // All four keys are listed, yet the dump again stops at three frames.
      EXPECT_EQ(CountOf(out, "frameno:"), 3u);
      EXPECT_EQ(out.find("K:\n"), std::string::npos) << out;
    }
  }
}

TEST(CalibrateNonLinear, RatesAgreeingFocalEstimatesHighAndChangesNothing) {
  tirn::kit::PointCloudModel scene = OrbitScene(4);
  CameraMotion& model = *scene.model;
  tirn::kit::MakeProjectiveStart(&model, {0, 1, 2, 3}, {}, nullptr);
  const ModelState before(scene);
  double score = 0.0;
  const std::string out = tirn::test::CaptureStdout(
      [&] { score = SelfCalibration_FreeMove::CalibrateNonLinear(&model, {0, 1, 2, 3}, 0.5); });
  // The score is the inverse of the disagreement plus the bias, which with a bias of 0.5 gives 1 /
  // (0 + 0.5) = 2.
  EXPECT_NEAR(score, 1.0 / 0.5, 1e-6);  // exact cameras: e is the bias alone
  EXPECT_NE(out.find("SelfCalib:0.000000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("f3:560.000000\n"), std::string::npos) << out;
  EXPECT_TRUE(ModelState(scene) == before);

  // Two keys give no third estimate.
  tirn::test::CaptureStdout(
      [&] { score = SelfCalibration_FreeMove::CalibrateNonLinear(&model, {0, 1}, 0.5); });
  // A fixed score that does not follow the bias: by the formula above, agreement with a bias of
  // 0.5 would have scored 2.
  EXPECT_EQ(score, 0.1);
}

// The triple only borrows its frames, so the model must outlive it and must have at least three of
// them. The static_cast is not checked at run time and relies on the model's frames being
// CameraFrame objects.
KeyFrameTriple TripleOf(const CameraMotion& model) {
  KeyFrameTriple triple;
  triple.frame1 = static_cast<CameraFrame*>(model.GetFrame(0));
  triple.frame2 = static_cast<CameraFrame*>(model.GetFrame(1));
  triple.frame3 = static_cast<CameraFrame*>(model.GetFrame(2));
  return triple;
}

TEST(CalibrateTriple, ExactProjectiveCamerasScoreOneWithAgreeingFocalLengths) {
  tirn::kit::PointCloudModel scene = TripleScene();
  CameraMotion& model = *scene.model;
  tirn::kit::ProjectiveStartOptions start;
  start.g = Vec3(0.02, -0.01, 0.04);
  start.scales = {2.5, -0.7};
  tirn::kit::MakeProjectiveStart(&model, {0, 1, 2}, start, nullptr);
  // Copied after the projective start, because it is the distorted pose that the call has to leave
  // alone.
  const Mat4 pose2 = model.GetFrame(1)->pose;

  KeyFrameTriple triple = TripleOf(model);
  const std::string out =
      tirn::test::CaptureStdout([&] { SelfCalibration_FreeMove::CalibrateTriple(&model, &triple); });
  EXPECT_NE(out.find("SelfCalib:0.000000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("SelfCalib_Exp:1.000000\n"), std::string::npos) << out;
  // rfind with start position 0 can match only at the very beginning, so this tests that the
  // output starts with "calib:".
  EXPECT_EQ(out.rfind("calib:", 0), 0u) << out;
  EXPECT_NEAR(triple.calibration_confidence, 1.0, 1e-6);
  for (int i = 0; i < 3; ++i) {
    // The true focal scale is 1, so each of the three estimates has to equal the focal length of
    // the model in pixels.
    EXPECT_NEAR(triple.focal_lengths[i], model.fx, 1e-6 * model.fx) << i;
    EXPECT_NEAR(triple.focal_disagreements[i], 0.0, 1e-9) << i;
  }
  EXPECT_EQ(model.GetFrame(1)->pose, pose2);  // the model is only read
}

TEST(CalibrateTriple, ABrokenCameraIsScoredAtTheStartWithConfidenceZero) {
  tirn::kit::PointCloudModel scene = TripleScene();
  CameraMotion& model = *scene.model;
  tirn::kit::MakeProjectiveStart(&model, {0, 1, 2}, {}, nullptr);
  // Only the third camera is damaged; the first two could still give a usable focal estimate.
  model.GetFrame(2)->pose(1, 1) = kNaN;

  KeyFrameTriple triple = TripleOf(model);
  tirn::test::CaptureStdout([&] { SelfCalibration_FreeMove::CalibrateTriple(&model, &triple); });
  // A calibration error that is not a number gives confidence 0 rather than a NaN that would
  // spread into later comparisons.
  EXPECT_EQ(triple.calibration_confidence, 0.0);
  EXPECT_EQ(triple.focal_lengths[0], model.fx);  // sqrt(x0) of the start
  // One unusable estimate marks all three pairs with 10, the pair of the two intact frames
  // included.
  for (double d : triple.focal_disagreements) EXPECT_EQ(d, 10.0);
}

TEST(CalibrateTriple, AFitEndingWithANegativeX0IsScoredAtTheStart) {
  // Cameras whose principal point lies far off the image centre, (8, 4) in normalised units: the
  // fit can only bring their images of the quadric near the model by a negative x0.
  tirn::kit::PointCloudModel scene = TripleScene();
  CameraMotion& model = *scene.model;
  tirn::kit::MakeProjectiveStart(&model, {0, 1, 2}, {}, nullptr);
  Mat4 offset = Mat4::Identity();
  offset(0, 2) = 8.0;
  offset(1, 2) = 4.0;
  // Frame 0 stays as it is, because the fit takes the reference as [I | 0].
  for (int i : {1, 2}) model.GetFrame(i)->pose = offset * model.GetFrame(i)->pose;

  KeyFrameTriple triple = TripleOf(model);
  const std::string out =
      tirn::test::CaptureStdout([&] { SelfCalibration_FreeMove::CalibrateTriple(&model, &triple); });
  EXPECT_NE(out.find("f=560.000000\t"), std::string::npos) << out;
  // The start has x0 = 1, so the first focal length is exactly the model's; a negative x0 from the
  // fit would have had no real root.
  EXPECT_EQ(triple.focal_lengths[0], model.fx);
  EXPECT_GE(triple.calibration_confidence, 0.0);
  EXPECT_LE(triple.calibration_confidence, 1.0);
  // For a camera that is the offset times a rotation, the quadric diag(1, 1, 1, 0) gives W00 = 1 +
  // 64 = 65, W11 = 1 + 16 = 17 and W22 = 1. The estimate is then sqrt(82 / 2), about 6.4, well
  // above the bound of 2.
  for (int i = 1; i < 3; ++i) EXPECT_GT(triple.focal_lengths[i], 2.0 * model.fx) << i;
}

TEST(CalibrateTriple, FocalEstimatesGiveDisagreementsOnlyWhenAllArePositive) {
  struct Case {
    double f[3];
    // The estimates 1 and 2 give 0.75, which equals |1 - 4| / 4, whichever of the two comes first.
    // The value 10 marks all pairs as soon as one estimate is zero, negative or NaN.
    double pair12, pair23, pair13;
  };
  const Case cases[] = {
      {{1.0, 2.0, 1.0}, 0.75, 0.75, 0.0},
      {{1.0, 1.0, 1.0}, 0.0, 0.0, 0.0},
      {{1.0, 0.0, 1.0}, 10.0, 10.0, 10.0},
      {{-1.0, 1.0, 1.0}, 10.0, 10.0, 10.0},
      {{1.0, 1.0, kNaN}, 10.0, 10.0, 10.0},
  };
  for (const Case& c : cases) {
    KeyFrameTriple triple;
    tirn::StoreTripleFocalEstimates(c.f, 500.0, &triple);
    SCOPED_TRACE(testing::Message() << c.f[0] << " " << c.f[1] << " " << c.f[2]);
    EXPECT_DOUBLE_EQ(triple.focal_disagreements[KeyFrameTriple::kPair12], c.pair12);
    EXPECT_DOUBLE_EQ(triple.focal_disagreements[KeyFrameTriple::kPair23], c.pair23);
    EXPECT_DOUBLE_EQ(triple.focal_disagreements[KeyFrameTriple::kPair13], c.pair13);
    // The cases put the NaN in the third place only, so this exact comparison works for each of
    // them; the negative case stores -500.
    EXPECT_EQ(triple.focal_lengths[0], 500.0 * c.f[0]);  // stored even when not positive
  }
}

TEST(CalibrateTriple, AQuadricImageWithoutARealFocalGivesTheEstimateZero) {
  // W = P Q P^T; the estimate is sqrt((W00 + W11) / (2 W22)).
  Mat4 flat = Mat4::Identity();
  // The estimate divides by W22, so this camera checks that a zero divisor ends in 0 and not in an
  // infinity or a NaN.
  flat.row(2).setZero();  // W22 = 0
  Mat4 broken = Mat4::Identity();
  broken(1, 1) = kNaN;
  struct Case {
    const char* name;
    Mat4 camera;
    std::array<double, 5> x;
    double estimate;
  };
  const Case cases[] = {
      {"focal scale 2", Mat4::Identity(), {4.0, 0.0, 0.0, 0.0, 0.0}, 2.0},
      {"negative squared focal", Mat4::Identity(), {-1.0, 0.0, 0.0, 0.0, 0.0}, 0.0},
      {"camera with no third row", flat, {1.0, 0.0, 0.0, 0.0, 0.0}, 0.0},
      {"camera holding a NaN", broken, {1.0, 0.0, 0.0, 0.0, 0.0}, 0.0},
  };
  for (const Case& c : cases) {
    VecX x(5);
    for (int i = 0; i < 5; ++i) x[i] = c.x[i];
    // For focal scale 2, W00 = W11 = 4 and W22 = 1 give sqrt(8 / 2) = 2. With x0 = -1 the same
    // quotient is -1, which has no real root, so the result is 0.
    EXPECT_DOUBLE_EQ(tirn::QuadricFocalEstimate(c.camera, x), c.estimate) << c.name;
  }
}

TEST(CalibrateTriple, ConfidenceFallsFromOneAndUsesTheRoundedDivisor) {
  // At zero error the formula is 0.1 * 1 / (0 + 0.1), which is exactly 1, so no tolerance is
  // needed.
  EXPECT_EQ(tirn::TripleCalibrationConfidence(0.0), 1.0);
  double previous = 1.0;
  // The values must stay in ascending order, since each score is compared with the one before it.
  // At 10 the exponential is about e^-62.5, tiny but still above zero.
  for (double v : {1e-8, 1e-4, 0.01, 0.1, 1.0, 10.0}) {
    const double confidence = tirn::TripleCalibrationConfidence(v);
    EXPECT_LT(confidence, previous) << v;
    EXPECT_GT(confidence, 0.0) << v;
    previous = confidence;
  }
  // A NaN would pass straight through the formula, so the score needs a rule of its own for it; a
  // failed fit then ranks lowest.
  EXPECT_EQ(tirn::TripleCalibrationConfidence(kNaN), 0.0);
  EXPECT_EQ(tirn::TripleCalibrationConfidence(std::numeric_limits<double>::infinity()), 0.0);

  // The divisor is -(0.4 * 0.4) as doubles multiply it, not the double nearest -0.16; the two
  // give different scores.
  EXPECT_EQ(-(0.4 * 0.4), -0.16000000000000003);
  int differing = 0;
  for (double v : {0.3, 0.7, 1.1, 2.9, 5.3}) {
    const double expected = 0.1 * std::exp(v / -0.16000000000000003) / (std::sqrt(v * 0.5) + 0.1);
    const double nearest = 0.1 * std::exp(v / -0.16) / (std::sqrt(v * 0.5) + 0.1);
    // Compared without a tolerance, so the function has to keep this order of operations; an
    // algebraically equal form may round differently in the last bit.
    EXPECT_EQ(tirn::TripleCalibrationConfidence(v), expected) << v;
    if (expected != nearest) ++differing;
  }
  // Shows that the loop can tell the two divisors apart: if no value gave different scores, the
  // exact comparisons would pass with either.
  EXPECT_GT(differing, 0);
}

}  // namespace
