// Alignment and error figures of the evaluation: exact on transformed ground truth, the planted
// errors on a perturbed path, refusals on mismatched inputs.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstdio>
#include <string>

#include "support/evaluation.h"
#include "support/kit_random.h"
#include "support/scene_kit.h"

namespace tirn::kit {
namespace {

Similarity RandomSimilarity(KitRandom* random) {
  Similarity s;
  s.scale = std::exp(random->Uniform(-2.0, 2.0));
  s.rotation = AxisAngle(Eigen::Vector3d(random->Normal(), random->Normal(), random->Normal()),
                         random->Uniform(-3.1, 3.1));
  s.translation = Eigen::Vector3d(random->Normal(), random->Normal(), random->Normal()) * 50.0;
  return s;
}

// The same cameras in a world moved by `s`; aligning them back needs the inverse of `s`.
std::vector<Camera> MoveWorld(const std::vector<Camera>& cameras, const Similarity& s) {
  std::vector<Camera> moved;
  for (const Camera& c : cameras) moved.push_back(TransformCamera(c, s));
  return moved;
}

std::vector<Camera> PresetCameras(const std::string& name) {
  SyntheticSequence sequence;
  std::string error;
  EXPECT_TRUE(MakePreset(name, PresetOptions(), &sequence, &error)) << error;
  return sequence.cameras;
}

TEST(Evaluation, UmeyamaMatchesEigenAndRecoversTheSimilarity) {
  KitRandom random(3);
  for (int trial = 0; trial < 20; ++trial) {
    const Similarity truth = RandomSimilarity(&random);
    std::vector<Eigen::Vector3d> from, to;
    Eigen::Matrix3Xd from_m(3, 12), to_m(3, 12);
    for (int i = 0; i < 12; ++i) {
      from.emplace_back(random.Normal(), random.Normal(), random.Normal());
      to.push_back(truth.Apply(from.back()));
      from_m.col(i) = from.back();
      to_m.col(i) = to.back();
    }
    Similarity found;
    ASSERT_TRUE(UmeyamaSimilarity(from, to, &found));
    EXPECT_NEAR(found.scale, truth.scale, 1e-12 * truth.scale);
    EXPECT_LT((found.rotation - truth.rotation).norm(), 1e-12);
    EXPECT_LT((found.translation - truth.translation).norm(), 1e-10);
    const Eigen::Matrix4d eigen = Eigen::umeyama(from_m, to_m, true);
    EXPECT_LT((eigen.topLeftCorner<3, 3>() - found.scale * found.rotation).norm(), 1e-10);
  }
  // Collinear or mismatched sets have no unique similarity.
  Similarity untouched;
  untouched.scale = 7.0;
  const std::vector<Eigen::Vector3d> line = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {5, 5, 5}};
  EXPECT_FALSE(UmeyamaSimilarity(line, line, &untouched));
  EXPECT_FALSE(UmeyamaSimilarity(line, {{0, 0, 0}}, &untouched));
  EXPECT_EQ(untouched.scale, 7.0);
}

TEST(Evaluation, RecoversARandomSimilarityForEveryPathKind) {
  struct Case {
    const char* preset;
    bool rotation_only;
    Alignment expected;
  };
  const Case cases[] = {
      {"sample", false, Alignment::kSimilarity},
      {"zoom-sine", false, Alignment::kSimilarity},
      {"truck", false, Alignment::kSimilarityFromOrientations},
      {"push", false, Alignment::kSimilarityFromOrientations},
      {"pan", true, Alignment::kRotationOnly},
  };
  KitRandom random(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    const std::vector<Camera> truth = PresetCameras(c.preset);
    Similarity s = RandomSimilarity(&random);
    if (c.rotation_only) s.scale = 1.0;  // a rotating camera's path has no scale to recover
    EvaluationOptions options;
    options.rotation_only = c.rotation_only;
    CameraEvaluation evaluation;
    std::string error;
    ASSERT_TRUE(EvaluateCameras(truth, MoveWorld(truth, s), options, &evaluation, &error)) << error;
    EXPECT_EQ(evaluation.alignment, c.expected);
    EXPECT_EQ(evaluation.frames_posed, static_cast<int>(truth.size()));
    EXPECT_NEAR(evaluation.similarity.scale, 1.0 / s.scale, 1e-9 / s.scale);
    EXPECT_LT(evaluation.centre.max, 1e-9);
    EXPECT_LT(evaluation.rotation.max, 1e-9);
    EXPECT_LT(evaluation.focal.max, 1e-12);
  }
}

TEST(Evaluation, ReportsPlantedRotationFocalAndMissingFrames) {
  const std::vector<Camera> truth = PresetCameras("sample");
  KitRandom random(5);
  std::vector<Camera> estimate = MoveWorld(truth, RandomSimilarity(&random));
  // Frame 5 turned by 2 degrees about its own centre, frame 9's focal 5% long, frame 20 missing.
  // No centre moves, so the alignment stays exact and so do the reported errors.
  Camera& turned = estimate[5];
  const Eigen::Vector3d centre = turned.Centre();
  turned.R = AxisAngle(Eigen::Vector3d(0.3, 1.0, -0.2), 2.0 * M_PI / 180.0) * turned.R;
  turned.t = -turned.R * centre;
  estimate[9].K(0, 0) *= 1.05;
  estimate.erase(estimate.begin() + 20);

  CameraEvaluation evaluation;
  std::string error;
  ASSERT_TRUE(EvaluateCameras(truth, estimate, {}, &evaluation, &error)) << error;
  EXPECT_EQ(evaluation.frames_posed, 59);
  EXPECT_EQ(evaluation.frames_total, 60);
  EXPECT_FALSE(evaluation.frames[20].posed);
  EXPECT_NEAR(evaluation.frames[5].rotation_error_deg, 2.0, 1e-9);
  EXPECT_NEAR(evaluation.frames[9].focal_error, 0.05, 1e-12);
  EXPECT_NEAR(evaluation.rotation.max, 2.0, 1e-9);
  EXPECT_NEAR(evaluation.rotation.mean, 2.0 / 59, 1e-9);
  EXPECT_NEAR(evaluation.focal.mean, 0.05 / 59, 1e-12);
  EXPECT_LT(evaluation.centre.max, 1e-9);
  EXPECT_LT(evaluation.rotation.median, 1e-9);
}

TEST(Evaluation, ReportsAPlantedCentreShift) {
  const std::vector<Camera> truth = PresetCameras("sample");
  KitRandom random(6);
  const Similarity s = RandomSimilarity(&random);
  std::vector<Camera> estimate = MoveWorld(truth, s);
  CameraEvaluation evaluation;
  std::string error;
  ASSERT_TRUE(EvaluateCameras(truth, estimate, {}, &evaluation, &error));
  // Frame 12 pushed sideways by 1% of the path size, in the estimate's own units.
  const double shift = 0.01 * evaluation.scene_size * s.scale;
  const Eigen::Vector3d moved = estimate[12].Centre() + shift * estimate[12].R.row(0).transpose();
  estimate[12].t = -estimate[12].R * moved;
  ASSERT_TRUE(EvaluateCameras(truth, estimate, {}, &evaluation, &error));
  // One displaced centre out of 60 pulls the least-squares alignment only slightly.
  EXPECT_NEAR(evaluation.frames[12].centre_error, 0.01, 0.0005);
  EXPECT_NEAR(evaluation.centre.max, evaluation.frames[12].centre_error, 1e-15);
  for (int i = 0; i < 60; ++i) {
    if (i != 12) {
      EXPECT_LT(evaluation.frames[i].centre_error, 0.0005) << i;
    }
    EXPECT_LT(evaluation.frames[i].rotation_error_deg, 0.03) << i;
  }
}

// A camera that keeps its viewing direction while it trucks and pushes: the same pictures come
// from a world whose depths are doubled when the focal length is doubled. The evaluation reports
// that stretch as centre errors unless told to take it back first.
TEST(Evaluation, TakesBackTheDepthStretchOfAnOpenFocalLength) {
  // Cameras that keep their view, seen again at other focal lengths with the same pictures: one
  // focal length twice the truth stretches every depth along the view twice; focal lengths that
  // follow a projective map of space keeping the line of travel (depth Z to a Z / (c Z + d),
  // sideways offsets by 1 / (c Z + d), each focal length times a d / (c Z + d)) respace a zooming
  // push along its line, and with d < 0 run it the other way.
  struct Case {
    const char* name;
    double sideways;  // the path's sideways share
    double zoom;      // the true focal lengths' swing
    double a, c, d;   // the map; c = 0 is the stretch
  };
  const Case cases[] = {
      {"one focal length twice the truth", 0.25, 0.0, 2.0, 0.0, 1.0},
      {"zooming push, focal lengths respaced", 0.0, 0.3, 1.3, 0.4, 1.0},
      {"zooming push, its line reversed", 0.0, 0.3, 1.3, 0.2, -1.0},
      {"zooming walk, focal lengths respaced", 0.05, 0.3, 0.8, 0.6, 1.0},
  };
  const Eigen::Matrix3d view = AxisAngle(Eigen::Vector3d(1.0, 2.0, 0.5).normalized(), 0.7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Camera> truth, mapped;
    for (int i = 0; i < 30; ++i) {
      // In the camera's own axes: sideways along x and y, along the view by z.
      const double depth = 0.07 * i + 0.4 * std::sin(0.2 * i);
      const Eigen::Vector3d offset(c.sideways * 0.4 * i, c.sideways * std::sin(0.5 * i), depth);
      const double focal = 500.0 * (1.0 + c.zoom * std::sin(0.3 * i));
      Camera camera;
      camera.name = "f" + std::to_string(i);
      camera.width = 640;
      camera.height = 360;
      camera.K << focal, 0.0, 319.5, 0.0, focal, 179.5, 0.0, 0.0, 1.0;
      camera.R = view;
      camera.t = -view * (view.transpose() * offset);
      truth.push_back(camera);
      const double w = c.c * depth + c.d;
      Camera seen = camera;
      seen.K(0, 0) = seen.K(1, 1) = focal * c.a * c.d / w;
      const Eigen::Vector3d moved(offset.x() / w, offset.y() / w, c.a * depth / w);
      seen.t = -view * (view.transpose() * moved);
      mapped.push_back(seen);
    }
    KitRandom random(11);
    const std::vector<Camera> estimate = MoveWorld(mapped, RandomSimilarity(&random));
    CameraEvaluation plain, undone;
    std::string error;
    ASSERT_TRUE(EvaluateCameras(truth, estimate, {}, &plain, &error)) << error;
    EvaluationOptions options;
    options.undo_focal_stretch = true;
    ASSERT_TRUE(EvaluateCameras(truth, estimate, options, &undone, &error)) << error;
    EXPECT_GT(plain.centre.max, 0.02);
    EXPECT_LT(undone.centre.max, 1e-9);
    EXPECT_LT(undone.rotation.max, 1e-6);
    EXPECT_EQ(undone.focal.max, plain.focal.max);  // the focal lengths themselves are still reported
    // Where the focal lengths agree there is nothing to take back.
    CameraEvaluation same;
    ASSERT_TRUE(EvaluateCameras(truth, MoveWorld(truth, RandomSimilarity(&random)), options, &same,
                                &error));
    EXPECT_LT(same.centre.max, 1e-9);
  }
}

TEST(Evaluation, RefusesMismatchedEstimates) {
  const std::vector<Camera> truth = PresetCameras("sample");
  struct Case {
    const char* name;
    std::vector<Camera> estimate;
    const char* message;
  };
  std::vector<Camera> unknown = truth, resized = truth;
  unknown[3].name = "other.png";
  resized[4].width = 320;
  const std::vector<Case> cases = {
      {"unknown frame", unknown, "not in the ground truth"},
      {"other picture size", resized, "picture size"},
      {"nothing posed", {}, "no estimated frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraEvaluation evaluation;
    evaluation.frames_total = -1;
    std::string error;
    EXPECT_FALSE(EvaluateCameras(truth, c.estimate, {}, &evaluation, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(evaluation.frames_total, -1);
  }
}

TEST(Evaluation, SceneSizeComesFromTheOptionsOrThePath) {
  const std::vector<Camera> truth = PresetCameras("pan");
  std::vector<Camera> estimate = truth;
  estimate[0].t += estimate[0].R * Eigen::Vector3d(0.5, 0, 0);  // centre moved by 0.5
  EvaluationOptions options;
  options.rotation_only = true;
  CameraEvaluation evaluation;
  std::string error;
  ASSERT_TRUE(EvaluateCameras(truth, estimate, options, &evaluation, &error));
  EXPECT_EQ(evaluation.scene_size, 1.0);  // every true centre is the same point
  options.scene_size = 10.0;
  ASSERT_TRUE(EvaluateCameras(truth, estimate, options, &evaluation, &error));
  EXPECT_EQ(evaluation.scene_size_source, "given");
  // The rotation-only alignment matches the centroids: frame 0 keeps 39/40 of its offset.
  EXPECT_NEAR(evaluation.frames[0].centre_error, 0.05 * 39.0 / 40.0, 1e-12);
}

TEST(Evaluation, OutlierScoresAndReprojection) {
  struct Case {
    std::vector<bool> planted, marked;
    int both;
    double precision, recall;
  };
  const Case cases[] = {
      {{true, true, false, false}, {true, false, true, false}, 1, 0.5, 0.5},
      {{true, true, false, false}, {true, true, false, false}, 2, 1.0, 1.0},
      {{false, false}, {false, true}, 0, 0.0, 1.0},  // nothing planted: recall is vacuous
      {{true, false}, {false, false}, 0, 1.0, 0.0},  // nothing marked: precision is vacuous
  };
  for (const Case& c : cases) {
    OutlierScore score;
    ASSERT_TRUE(ScoreOutliers(c.planted, c.marked, &score));
    EXPECT_EQ(score.both, c.both);
    EXPECT_DOUBLE_EQ(score.precision, c.precision);
    EXPECT_DOUBLE_EQ(score.recall, c.recall);
  }
  OutlierScore score;
  EXPECT_FALSE(ScoreOutliers({true}, {true, false}, &score));

  Camera camera;
  camera.K << 100, 0, 50, 0, 100, 40, 0, 0, 1;
  camera.width = 100;
  camera.height = 80;
  const std::vector<Eigen::Vector3d> points = {{0, 0, 2}, {0.2, 0, 2}, {0, 0, -2}};
  // Errors of 3 and 4 px; the point behind the camera and the bad index are skipped.
  const std::vector<PointObservation> observations = {
      {0, 0, 53, 40}, {0, 1, 60, 44}, {0, 2, 50, 40}, {0, 7, 0, 0}, {3, 0, 0, 0}};
  const auto rmse = ReprojectionRmse({camera}, points, observations);
  ASSERT_TRUE(rmse.has_value());
  EXPECT_NEAR(*rmse, std::sqrt((9.0 + 16.0) / 2.0), 1e-12);
  EXPECT_FALSE(ReprojectionRmse({camera}, points, {}).has_value());
}

}  // namespace
}  // namespace tirn::kit
