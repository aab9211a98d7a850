// Relative poses, pose vectors, the stabilisation chain and the feature pairs of two frames.
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include "model_fixture.h"

namespace {

using model_test::AddLinkedTrack;
using model_test::ModelWithFrames;

void SetPose(VideoFrame* f, double ax, double ay, double az, double tx, double ty, double tz) {
  const double p[6] = {ax, ay, az, tx, ty, tz};
  f->SetPoseFromParameters(p);
}

// Returns the largest entry of the absolute difference, so a bound on it holds for every element
// of the matrix.
double MaxAbs(const Eigen::MatrixXd& m) { return m.cwiseAbs().maxCoeff(); }

TEST(RelativePoses, RelativePoseMapsCameraICoordinatesToCameraJ) {
  auto m = ModelWithFrames(2);
  SetPose(m->GetFrame(0), 0.1, 0.2, -0.3, 1, 2, 3);
  SetPose(m->GetFrame(1), -0.4, 0.05, 0.6, -2, 0.5, 4);
  Eigen::Matrix4d rel, inv, self;
  m->GetRelativePose(0, 1, rel);
  const Eigen::Vector4d world(0.7, -1.1, 5.0, 1.0);
  // Poses map world to camera coordinates, so pushing one world point through both poses gives the
  // two views that the relative pose has to connect. The expected value therefore comes from the
  // poses alone, with no inverse involved.
  const Eigen::Vector4d in_i = m->GetFrame(0)->pose * world;
  const Eigen::Vector4d in_j = m->GetFrame(1)->pose * world;
  EXPECT_LT((rel * in_i - in_j).norm(), 1e-12);
  // Compared exactly, unlike the rest: the homogeneous row must come out as 0 0 0 1 with no
  // rounding residue.
  EXPECT_EQ(rel.row(3), Eigen::RowVector4d(0, 0, 0, 1));

  m->GetInverseRelativePose(0, 1, inv);
  EXPECT_LT(MaxAbs(inv * rel - Eigen::Matrix4d::Identity()), 1e-12);

  m->GetRelativePose(1, 1, self);
  EXPECT_LT(MaxAbs(self - Eigen::Matrix4d::Identity()), 1e-12);
}

TEST(RelativePoses, VectorSettersAndInverseUpdates) {
  auto m = ModelWithFrames(2);
  VideoFrame* f = m->GetFrame(0);
  // With K(0, 0) at 1000 and the later focal scale of 2, this x gives 3000 / (1000 * 2) = 1.5. An
  // unscaled refresh would give 3.
  f->AddFeature(FeaturePoint(3000, 0));
  f->K(0, 0) = 1000;
  const Eigen::Matrix4d pose = m->SetFramePoseFromVector(0, {0.1, 0.2, 0.3, 1, 2, 3});
  EXPECT_EQ(pose, f->pose);
  EXPECT_EQ(f->inverse_pose, Eigen::Matrix4d::Identity());  // stale until updated
  m->UpdateInversePoses();
  EXPECT_LT(MaxAbs(f->pose * f->inverse_pose - Eigen::Matrix4d::Identity()), 1e-12);

  // Seven values: the scale first, then three for rotation and three for translation. With zero
  // rotation the camera centre is the negated translation, which is why (4, 5, 6) becomes (-4, -5,
  // -6) without rounding.
  const Eigen::Matrix4d scaled = m->SetFramePoseAndScaleFromVector(0, {2.0, 0, 0, 0, 4, 5, 6});
  EXPECT_EQ(scaled.col(3), Eigen::Vector4d(4, 5, 6, 1));
  EXPECT_EQ(f->GetCameraCenter(), Eigen::Vector3d(-4, -5, -6));
  EXPECT_EQ(f->focal_scale, 2.0);
  EXPECT_DOUBLE_EQ(f->features[0].normalized_x, 1.5);  // refreshed with the new scale

  // The pose still holds the translation (4, 5, 6) here, so getting -7 proves that it was
  // recomputed from the hand-written inverse.
  f->inverse_pose.setIdentity();
  f->inverse_pose(0, 3) = 7;
  m->UpdatePosesFromInverses();
  EXPECT_EQ(f->GetTranslation(), Eigen::Vector3d(-7, 0, 0));
}

TEST(RelativePoses, AccumulatedTransformsChainTheRelativeOnes) {
  auto m = ModelWithFrames(3);
  Eigen::Matrix3d a, b;
  // The two matrices do not commute, so the product order is tested: a * b has x offset 5, while b
  // * a would have 2 * 5 = 10. Small integers keep the products exact, which allows EXPECT_EQ.
  a << 1, 0, 5, 0, 1, 0, 0, 0, 1;
  b << 2, 0, 0, 0, 2, 1, 0, 0, 1;
  m->GetFrame(0)->relative_transform = b;  // frame 0 always starts at identity
  m->GetFrame(0)->accumulated_transform = b;
  m->GetFrame(1)->relative_transform = a;
  m->GetFrame(2)->relative_transform = b;
  m->AccumulateFrameTransforms();
  EXPECT_EQ(m->GetFrame(0)->accumulated_transform, Eigen::Matrix3d::Identity());
  EXPECT_EQ(m->GetFrame(1)->accumulated_transform, a);
  EXPECT_EQ(m->GetFrame(2)->accumulated_transform, a * b);
}

TEST(RelativePoses, EssentialMatrixSatisfiesTheEpipolarConstraint) {
  // The first camera is taken to sit at the world origin, so X is already in its coordinates and
  // this frame's pose doubles as the relative pose from camera 1 to camera 2.
  CameraFrame f(nullptr);
  SetPose(&f, 0.2, -0.1, 0.3, 1, 0.2, -0.5);
  Eigen::Matrix3d E;
  EssentialMatrixFromPose(f.pose, E);
  for (const Eigen::Vector3d& X : {Eigen::Vector3d(0.3, 0.1, 4), Eigen::Vector3d(-1, 2, 7)}) {
    const Eigen::Vector3d x1 = X / X.z();
    const Eigen::Vector3d c2 = f.GetRotation() * X + f.GetTranslation();
    const Eigen::Vector3d x2 = c2 / c2.z();
    // x1 and x2 are normalised image points with third component 1, so no intrinsics enter. The
    // product vanishes because both rays and the baseline lie in one plane.
    EXPECT_NEAR(x2.dot(E * x1), 0.0, 1e-12);
  }
}

// Frames 0..2; tracks of every state seen in frames 0 and 1, one seen in frame 0 only.
struct SharedFixture {
  std::unique_ptr<CameraMotion> m = ModelWithFrames(3);
  SharedFixture() {
    // The tracks are added in state order, so the feature of state s sits at index s + 1 in both
    // frames. The index expectations in the tests below depend on this order; the one-frame track
    // then takes index 5 and the trackless feature index 6.
    for (int32_t state : {-1, 0, 1, 2, 3}) AddLinkedTrack(*m, {{0, 1.0 * state, 0}, {1, 10.0 * state, 0}}, state);
    AddLinkedTrack(*m, {{0, 50, 0}}, 0);
    m->GetFrame(0)->AddFeature(FeaturePoint(60, 0));  // no track
  }
};

TEST(FramePairs, SharedTrackCountsFilterByState) {
  SharedFixture s;
  EXPECT_EQ(s.m->CountSharedTracks(0, 1), 2);            // states 0 and 2
  EXPECT_EQ(s.m->CountSharedTracksAnyState(0, 1), 3);    // state 1 counts too
  EXPECT_EQ(s.m->CountSharedTracksUnfiltered(0, 1), 5);  // every state
  // Frame 2 exists but has no features, and frame 7 does not exist; both must count as zero shared
  // tracks.
  EXPECT_EQ(s.m->CountSharedTracks(0, 2), 0);
  EXPECT_EQ(s.m->CountSharedTracks(7, 1), 0);
}

TEST(FramePairs, FindFeatureInFrameFollowsTheTrack) {
  SharedFixture s;
  EXPECT_EQ(s.m->FindFeatureInFrame(0, 1, 2), 2);   // the state-1 track, third feature in both
  EXPECT_EQ(s.m->FindFeatureInFrame(0, 1, 5), -1);  // its track is not seen in frame 1
  EXPECT_EQ(s.m->FindFeatureInFrame(0, 1, 6), -1);  // no track
  EXPECT_EQ(s.m->FindFeatureInFrame(0, 1, 99), -1);
}

TEST(FramePairs, CorrespondencesPairAutomaticThenManualFeaturesInOrder) {
  SharedFixture s;
  auto* manual = new ManualMatchSet(s.m.get());
  manual->state = 0;
  manual->AddObservation({0, 0, 7, 7, 0});
  manual->AddObservation({1, 0, 8, 8, 0});
  s.m->manual_tracks = {manual};
  // Fills the frames' manual_features from manual_tracks, so it has to run after the track and its
  // observations are in place; the fourth pair below is looked up in those arrays.
  s.m->RebuildManualFeatures();

  std::vector<FeatureCorrespondence> pairs = {{nullptr, nullptr}};  // emptied first
  s.m->GetCorrespondences(0, 1, pairs);
  ASSERT_EQ(pairs.size(), 4u);  // states 0, 1, 2 and the manual track
  const VideoFrame* f0 = s.m->GetFrame(0);
  const VideoFrame* f1 = s.m->GetFrame(1);
  for (int k = 0; k < 3; ++k) {
    // Addresses are compared: the pairs point at the frames' own feature elements, not at copies,
    // so they stop being valid once those elements move. The offset of 1 skips the state -1
    // feature at index 0.
    EXPECT_EQ(pairs[k].first, &f0->features[k + 1]);
    EXPECT_EQ(pairs[k].second, &f1->features[k + 1]);
  }
  EXPECT_EQ(pairs[3].first, &f0->manual_features[0]);
  EXPECT_EQ(pairs[3].second, &f1->manual_features[0]);

  std::vector<FeatureCorrespondence> previous;
  // Frame 1 with its predecessor is the pair (0, 1), with the earlier frame's feature as first.
  s.m->GetCorrespondencesWithPrevious(1, previous);
  ASSERT_EQ(previous.size(), pairs.size());
  EXPECT_EQ(previous[2].first, pairs[2].first);
}

TEST(FramePairs, NearestFrameIndicesKeepTheEarlierOnTies) {
  struct Case {
    std::vector<int32_t> list;
    int32_t a, b, i, j;
  };
  // The results are positions in the list, not frame numbers. In the first row 25 is 5 away from
  // both 20 and 30, so position 1 wins, and 15 is 5 away from both 10 and 20, so position 0 wins.
  // In the last row both targets lie 200000 from the element, yet just j is written.
  const Case cases[] = {
      {{10, 20, 30}, 25, 15, 1, 0},
      {{10, 20, 30}, 30, 10, 2, 0},
      {{}, 5, 5, -7, -7},                    // nothing found: out values untouched
      {{0}, 200000, 200000, -7, 0},          // only b's wider bound admits the element
  };
  for (const Case& c : cases) {
    int32_t i = -7, j = -7;
    FindNearestFrameIndices(c.list, c.a, c.b, i, j);
    EXPECT_EQ(i, c.i) << c.a;
    EXPECT_EQ(j, c.j) << c.b;
  }
}

}  // namespace
