// The transforms that place videos of one scene in one frame: a similarity recovered from shared
// points with outliers among them, and a second video solved in its own frame and scale put back
// onto the first.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <string>
#include <vector>

#include "advanced/video_set_alignment.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "support/kit_random.h"
#include "support/scratch_dir.h"
#include "support/track_match_fixtures.h"

namespace {

using tirn::SimilarityTransform;
using tirn::test::Quietly;

// A scale other than one, turns about all three axes and a nonzero offset, so that a fit or a move
// which loses or reorders one part cannot pass by luck.
SimilarityTransform KnownTransform() {
  SimilarityTransform t;
  t.s = 0.37;
  t.R = tirn::TransformRotation(0.4, -1.1, 2.0);
  t.t = Eigen::Vector3d(3.0, -1.0, 7.5);
  return t;
}

// The offset is added before scaling, so it is scaled too: with the transform above, the origin
// goes to 0.37 * (3, -1, 7.5) = (1.11, -0.37, 2.775). Every expectation here that involves t
// depends on this order.
Eigen::Vector3d ApplyTransform(const SimilarityTransform& t, const Eigen::Vector3d& X) {
  return t.s * (t.R * X + t.t);
}

TEST(SimilarityFit, RecoversTheTransformDespiteWrongPairs) {
  const SimilarityTransform truth = KnownTransform();
  tirn::kit::KitRandom random(3);
  std::vector<Eigen::Vector3d> from, to;
  for (int k = 0; k < 60; ++k) {
    const Eigen::Vector3d X(random.Uniform(-5, 5), random.Uniform(-2, 2), random.Uniform(4, 9));
    from.push_back(X);
    // A third of the pairs join different points.
    const Eigen::Vector3d wrong(random.Uniform(-2, 2), 1.0, 0.5);
    const Eigen::Vector3d noise(random.Normal(), random.Normal(), random.Normal());
    // For k = 0, 3, ..., 57 the target is pushed off its true place by at least sqrt(1 + 0.25),
    // about 1.12, far beyond the 0.01 tolerance of the fit. The other 40 targets carry noise of
    // about 1e-4, well inside it. The explicit Vector3d gives both branches of the conditional one
    // type.
    to.push_back(ApplyTransform(truth, X) + (k % 3 == 0 ? wrong : Eigen::Vector3d(1e-4 * noise)));
  }
  SimilarityTransform fitted;
  int inliers = 0;
  ASSERT_TRUE(tirn::FitSimilarityRobustly(from, to, 0.01, fitted, &inliers));
  // 60 pairs less the 20 displaced ones.
  EXPECT_EQ(inliers, 40);
  EXPECT_NEAR(fitted.s, truth.s, 1e-4);
  EXPECT_TRUE(fitted.R.isApprox(truth.R, 1e-4));
  // Looser than the bound on the scale because t sits inside the scaling: an error in the targets
  // is divided by 0.37 when it reaches t.
  EXPECT_LT((fitted.t - truth.t).norm(), 1e-3);
  // Too few pairs, or none that agree, give no transform.
  EXPECT_FALSE(tirn::FitSimilarityRobustly({from.begin(), from.begin() + 3},
                                           {to.begin(), to.begin() + 3}, 0.01, fitted));
  // These targets are drawn independently of the sources, so no similarity should bring enough
  // pairs within the 1e-6 tolerance.
  std::vector<Eigen::Vector3d> scattered;
  for (int k = 0; k < 60; ++k) scattered.emplace_back(random.Uniform(-9, 9), random.Uniform(-9, 9),
                                                      random.Uniform(-9, 9));
  EXPECT_FALSE(tirn::FitSimilarityRobustly(from, scattered, 1e-6, fitted));
}

// A video of the scene solved exactly, optionally expressed in another frame by `into`.
void SaveSceneVideo(const std::string& path, const SimilarityTransform* into) {
  const tirn::test::RigidScene scene = tirn::test::MakeRigidScene(12, 40, 9);
  std::vector<tirn::test::TrackPiece> pieces;
  for (int p = 0; p < 40; ++p) pieces.push_back({p, 0, 11});
  std::vector<int> points;
  std::unique_ptr<CameraMotion> model = tirn::test::MakePieceModel(scene, pieces, &points);
  for (int f = 0; f < 12; ++f) model->frames[f]->SetPose(scene.rotations[f], scene.translations[f]);
  // `points[i]` is the scene point that track i follows, so track order need not equal point
  // order.
  for (size_t i = 0; i < points.size(); ++i) {
    MatchSet* track = model->linker->all_tracks[i];
    track->X = scene.points[points[i]].x();
    track->Y = scene.points[points[i]].y();
    track->Z = scene.points[points[i]].z();
    track->status = 1;
  }
  if (into) {
    // M holds only the rotation and offset. Scaling comes after it, which gives s * (R * X + t) as
    // in ApplyTransform; scaling first would leave t unscaled.
    Eigen::Matrix4d M = Eigen::Matrix4d::Identity();
    M.topLeftCorner<3, 3>() = into->R;
    M.topRightCorner<3, 1>() = into->t;
    model->TransformScene(M);
    model->ScaleScene(into->s);
  }
  tirn::test::CurrentDirectoryGuard restore;
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_TRUE(Quietly([&] { return model->SaveProject(path); }));
}

TEST(GlobalTransformEstimate, PutsASecondVideoBackIntoTheFirstsFrame) {
  tirn::test::ScratchDir dir("tirn-alignment");
  const SimilarityTransform elsewhere = KnownTransform();
  SaveSceneVideo(dir.File("a.tirb"), nullptr);
  SaveSceneVideo(dir.File("b.tirb"), &elsewhere);
  std::string matches;
  // Track p is paired with track p: both projects are built from the same pieces in the same
  // order, so equal indices follow the same scene point.
  for (int p = 0; p < 40; ++p) matches += "0 1 " + std::to_string(p) + " " + std::to_string(p) + "\n";
  tirn::test::WriteFileBytes(dir.File("set.txt"),
                             "<Camera Tracks>\n3\na.tirb\nb.tirb\nc.tir\n</Camera Tracks>\n"
                             "<Track Matches>\n40\n" + matches + "</Track Matches>\n");
  tirn::VideoSet set;
  std::vector<std::string> notes;
  int placed = 0;
  {
    tirn::test::CurrentDirectoryGuard restore;
    ASSERT_TRUE(Quietly([&] { return set.Load(dir.File("set.txt")); }));
    placed = Quietly([&] { return tirn::EstimateGlobalTransforms(set, &notes); });
  }
  // The count includes video 0, the reference, which gets a transform of its own as well.
  EXPECT_EQ(placed, 2);
  ASSERT_EQ(notes.size(), 1u);  // c.tir shares nothing
  EXPECT_NE(notes[0].find("video 2 not placed"), std::string::npos);
  EXPECT_TRUE(set.has_transform[0]);
  ASSERT_TRUE(set.has_transform[1]);
  // Video 1's transform undoes the one it was moved by.
  const tirn::test::RigidScene scene = tirn::test::MakeRigidScene(12, 40, 9);
  // Each point is taken into the second video's frame and back, so the product of the two
  // transforms is tested rather than their separate parts. The scene is rebuilt with the arguments
  // SaveSceneVideo used and must stay in step with them.
  for (int p : {0, 17, 39}) {
    const Eigen::Vector3d moved = ApplyTransform(elsewhere, scene.points[p]);
    EXPECT_LT((ApplyTransform(set.transforms[1], moved) - scene.points[p]).norm(), 1e-8) << p;
  }
}

}  // namespace
