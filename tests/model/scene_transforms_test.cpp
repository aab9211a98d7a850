// Scene transforms: rigid moves and scalings keep every reprojection, and the median-depth
// normalisation scales by the median of frame 0's points or leaves a degenerate scene alone.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/math_types.h"
#include "estimation/camera_matrix.h"
#include "model_fixture.h"

namespace {

using model_test::AddLinkedTrack;
using model_test::CaptureStdout;
using model_test::ModelWithFrames;

// Three posed frames looking at ten reconstructed points (two of them manual), with features a
// fraction of a pixel off the projections so every reprojection error is nonzero; plus one
// selected track without a point and one manual outlier, which no transform may move.
struct PosedScene {
  std::unique_ptr<CameraMotion> model = ModelWithFrames(3);
  // In order of creation: positions 0 to 7 are automatic tracks, 8 and 9 manual ones. The tests
  // pick tracks by these positions.
  std::vector<MatchSet*> with_point;
  SIFTMatchSet* pointless = nullptr;
  ManualMatchSet* manual_outlier = nullptr;

  PosedScene() {
    Eigen::Matrix3d K;
    K << 800, 0, 320, 0, 780, 240, 0, 0, 1;
    for (int32_t f = 0; f < 3; ++f) {
      VideoFrame* frame = model->GetFrame(f);
      frame->SetIntrinsicMatrix(K);
      // Frame 0 is not at identity either: it has a small rotation and a translation of 0.3 along
      // z, so no test can pass by assuming that the first camera is the origin.
      frame->pose = MakePoseFromRT(tirn::RotationFromEulerZYX(0.05 * f, -0.1 * f, 0.02),
                                   Eigen::Vector3d(-0.8 * f, 0.1 * f, 0.3 + 0.2 * f));
      InvertRigidPose(frame->pose, frame->inverse_pose);
    }
    for (int32_t k = 0; k < 10; ++k) {
      const Eigen::Vector3d X(-1.5 + 0.3 * k, 0.5 * std::sin(k), 6.0 + 0.4 * k);
      std::vector<model_test::Sighting> sightings;
      for (int32_t f = 0; f < 3; ++f) {
        const VideoFrame* frame = model->GetFrame(f);
        const Eigen::Vector3d c = frame->GetRotation() * X + frame->GetTranslation();
        // Dividing by depth first makes the third component 1, so u holds pixel coordinates
        // directly.
        const Eigen::Vector3d u = frame->GetIntrinsicMatrix() * (c / c.z());
        // The offsets stay within 0.3 pixels in x and 0.2 in y and differ between observations.
        // For k = 0 and f = 0 the feature lies 0.3 to the right of its projection and 0 off in y.
        sightings.push_back({f, u.x() + 0.3 * std::cos(k + f), u.y() - 0.2 * std::sin(3 * k + f)});
      }
      MatchSet* track;
      if (k < 8) {
        track = AddLinkedTrack(*model, sightings);
        model->linker->selected_tracks.push_back(track);
      } else {
        auto* manual = new ManualMatchSet(model.get());
        for (const auto& s : sightings)
          manual->AddObservation({s.frame, -1, static_cast<float>(s.x), static_cast<float>(s.y), 0});
        model->manual_tracks.push_back(manual);
        track = manual;
      }
      // Alternates between the values 1 and 2, both of which count as having a point; the outlier
      // below gets 3, which does not.
      track->SetPoint(X, k % 2 == 0 ? 1 : 2);
      with_point.push_back(track);
    }
    // Has to follow the loop, since the frames' manual_features are built from the manual tracks
    // and Errors reads them. The outlier added afterwards has no observations, so no second
    // rebuild is needed.
    model->RebuildManualFeatures();
    pointless = AddLinkedTrack(*model, {{0, 100, 100}, {1, 110, 100}});
    model->linker->selected_tracks.push_back(pointless);
    manual_outlier = new ManualMatchSet(model.get());
    manual_outlier->SetPoint(Eigen::Vector3d(1, 2, 3), 3);
    model->manual_tracks.push_back(manual_outlier);
  }

  // Every reprojection error of the tracks with a point, frame by frame, both arrays.
  std::vector<double> Errors() const {
    // Ten tracks seen in three frames give 30 errors; the two features of the pointless track are
    // dropped by HasPoint. The traversal order is fixed, so entry i belongs to the same
    // observation before and after a transform.
    std::vector<double> errors;
    for (VideoFrame* frame : model->frames)
      for (const auto* array : {&frame->features, &frame->manual_features})
        for (const FeaturePoint& p : *array)
          if (p.track && p.track->HasPoint()) errors.push_back(frame->ComputeReprojectionError(p));
    return errors;
  }
};

void ExpectSameErrors(const std::vector<double>& before, const std::vector<double>& after) {
  ASSERT_EQ(before.size(), after.size());
  // Guards against two empty or shortened lists comparing equal. A failed ASSERT leaves this
  // helper but does not stop the calling test.
  ASSERT_EQ(before.size(), 30u);
  for (size_t i = 0; i < before.size(); ++i) {
    // An error near zero would also survive many wrong transforms, so each one must be clearly
    // nonzero for the comparison below to mean something.
    EXPECT_GT(before[i], 0.01);
    EXPECT_NEAR(after[i], before[i], 1e-12) << "error " << i;
  }
}

TEST(SceneTransforms, ScaleSceneScalesCentresAndPointsAndKeepsErrors) {
  PosedScene scene;
  const auto errors = scene.Errors();
  std::vector<Eigen::Vector3d> centres, points;
  for (VideoFrame* f : scene.model->frames) centres.push_back(f->GetCameraCenter());
  for (MatchSet* t : scene.with_point) points.push_back(t->GetPoint());
  // A camera centre is -R^T * t, so doubling t doubles it. Camera coordinates double with it and
  // the division by depth cancels the factor, which keeps the errors. Doubling a double is exact,
  // so the points can be compared with EXPECT_EQ.
  scene.model->ScaleScene(2.0);
  ExpectSameErrors(errors, scene.Errors());
  for (size_t i = 0; i < centres.size(); ++i)
    EXPECT_TRUE(scene.model->frames[i]->GetCameraCenter().isApprox(2.0 * centres[i], 1e-14));
  for (size_t i = 0; i < points.size(); ++i)
    EXPECT_EQ(scene.with_point[i]->GetPoint(), 2.0 * points[i]);
}

TEST(SceneTransforms, ScaleSceneForFramesMovesOnlyTheListedCameras) {
  PosedScene scene;
  const Eigen::Matrix4d kept = scene.model->GetFrame(1)->pose;
  const Eigen::Vector3d t2 = scene.model->GetFrame(2)->GetTranslation();
  const Eigen::Vector3d point = scene.with_point[9]->GetPoint();
  // The points scale whichever frames are listed, so an unlisted camera such as frame 1 no longer
  // matches them. A number without a frame must be skipped.
  scene.model->ScaleSceneForFrames({0, 2, 7}, 3.0);  // 7 is no frame
  EXPECT_EQ(scene.model->GetFrame(1)->pose, kept);
  EXPECT_EQ(scene.model->GetFrame(2)->GetTranslation(), 3.0 * t2);
  EXPECT_EQ(scene.with_point[9]->GetPoint(), 3.0 * point);  // manual tracks too
}

TEST(SceneTransforms, RigidTransformsKeepErrorsAndLeaveTracksWithoutPoints) {
  PosedScene scene;
  const auto errors = scene.Errors();
  // Points and cameras have to move together: if X becomes T * X, each pose must become pose *
  // T^-1, so that their product, the camera coordinates, is unchanged up to rounding.
  scene.model->TransformScene(MakePoseFromRT(tirn::RotationFromEulerZYX(0.4, -0.7, 1.1),
                                             Eigen::Vector3d(3, -2, 5)));
  ExpectSameErrors(errors, scene.Errors());
  // This is the placeholder held by a track that was given no point. Moving it would pass
  // unnoticed in the errors, which skip such tracks, so it is checked directly, as is the outlier.
  EXPECT_EQ(scene.pointless->GetPoint(), Eigen::Vector3d(0, 0, 1));
  EXPECT_EQ(scene.manual_outlier->GetPoint(), Eigen::Vector3d(1, 2, 3));
  // The inverse poses follow the poses.
  for (VideoFrame* f : scene.model->frames)
    EXPECT_TRUE((f->pose * f->inverse_pose).isApprox(Eigen::Matrix4d::Identity(), 1e-14));
}

TEST(SceneTransforms, AlignWorldToFrameMakesThatFrameTheOrigin) {
  PosedScene scene;
  const auto errors = scene.Errors();
  // Point 0 in frame 2's camera coordinates, which become its world coordinates.
  const VideoFrame* f2 = scene.model->GetFrame(2);
  // Computed before the call, because AlignWorldToFrame overwrites both the pose and the point
  // used here.
  const Eigen::Vector3d in_camera =
      f2->GetRotation() * scene.with_point[0]->GetPoint() + f2->GetTranslation();
  scene.model->AlignWorldToFrame(2);
  EXPECT_TRUE(scene.model->GetFrame(2)->pose.isApprox(Eigen::Matrix4d::Identity(), 1e-14));
  EXPECT_TRUE(scene.model->GetFrame(2)->inverse_pose.isApprox(Eigen::Matrix4d::Identity(), 1e-14));
  EXPECT_TRUE(scene.with_point[0]->GetPoint().isApprox(in_camera, 1e-14));
  ExpectSameErrors(errors, scene.Errors());
}

TEST(SceneTransforms, SeenInFramesTransformsOnlyTracksSeenTwice) {
  PosedScene scene;
  const Eigen::Matrix4d shift = MakePoseFromRT(Eigen::Matrix3d::Identity(), Eigen::Vector3d(1, 0, 0));
  const Eigen::Vector3d automatic = scene.with_point[0]->GetPoint();
  const Eigen::Vector3d manual = scene.with_point[8]->GetPoint();
  // Automatic track 0 is seen in frames 0, 1 and 2, and the model has no frame 5, so the list
  // matches it once and it stays. Manual track 8 has the same sightings but moves, so the
  // two-sighting condition does not apply to manual tracks.
  scene.model->TransformTrackPointsSeenInFrames(shift, {2, 5});
  EXPECT_EQ(scene.with_point[0]->GetPoint(), automatic);  // seen once in the list
  EXPECT_EQ(scene.with_point[8]->GetPoint(), manual + Eigen::Vector3d(1, 0, 0));
  scene.model->TransformTrackPointsSeenInFrames(shift, {0, 2});
  EXPECT_EQ(scene.with_point[0]->GetPoint(), automatic + Eigen::Vector3d(1, 0, 0));
}

TEST(SceneTransforms, NormalizeMedianDepthScalesByTheUpperMedianOfFrameZero) {
  auto m = ModelWithFrames(2);
  m->GetFrame(1)->pose(0, 3) = 2.0;
  // The inverse is kept in step by hand: with no rotation it is just the negated translation.
  m->GetFrame(1)->inverse_pose(0, 3) = -2.0;
  // Automatic Z 10, 1, 3 and a manual Z 2: sorted 1 2 3 10, median at position 2.
  for (double z : {10.0, 1.0, 3.0}) AddLinkedTrack(*m, {{0, 5, 5}})->SetPoint({0, 0, z}, 2);
  // If this point or the next were counted, the sorted depths would start with -50 and the median
  // would drop to 2, making the factor 150 instead of 100.
  AddLinkedTrack(*m, {{0, 5, 5}})->SetPoint({0, 0, -50}, 3);  // outlier: not counted
  AddLinkedTrack(*m, {{1, 5, 5}})->SetPoint({0, 0, -50}, 1);  // not seen by frame 0
  auto* manual = new ManualMatchSet(m.get());
  manual->AddObservation({0, -1, 5, 5, 0});
  manual->SetPoint({0, 0, 2}, 1);
  m->manual_tracks.push_back(manual);
  // Without this, frame 0 would not list the manual track, and its depth of 2 would be missing
  // from the median.
  m->RebuildManualFeatures();
  bool scaled = false;
  EXPECT_EQ(CaptureStdout([&] { scaled = m->NormalizeMedianDepth(300.0); }), "Middle Depth: 3.000000\n");
  EXPECT_TRUE(scaled);
  // The factor is 300 / 3 = 100, so 10 becomes 1000, the manual 2 becomes 200 and the camera
  // translation 2 becomes 200. Averaging the two middle depths would give 2.5 and a factor of 120.
  EXPECT_DOUBLE_EQ(m->linker->all_tracks[0]->Z, 1000.0);
  EXPECT_DOUBLE_EQ(manual->Z, 200.0);
  EXPECT_DOUBLE_EQ(m->GetFrame(1)->pose(0, 3), 200.0);
}

TEST(SceneTransforms, NormalizeMedianDepthLeavesADegenerateSceneAlone) {
  struct Case {
    const char* name;
    std::vector<double> depths;  // Z of frame 0's points; empty: none
  };
  // The median is the element at position n / 2 after sorting: -1 0 4 gives 0, -3 -2 gives -2, and
  // 1 with infinity gives infinity. Dividing by these would yield an infinite, a negative or a
  // zero factor. A NaN has no place in an ordering, so its mere presence must lead to a refusal.
  const Case cases[] = {
      {"no point", {}},
      {"zero median", {-1.0, 0.0, 4.0}},
      {"negative median", {-3.0, -2.0}},
      {"infinite median", {1.0, std::numeric_limits<double>::infinity()}},
      {"not a number", {1.0, std::nan(""), 2.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = ModelWithFrames(2);
    // A nonzero translation, like the X of 1 given to the points, is needed to notice a scaling:
    // zeros would stay zero under any finite factor.
    m->GetFrame(1)->pose(0, 3) = 2.0;
    for (double z : c.depths) AddLinkedTrack(*m, {{0, 5, 5}})->SetPoint({1, 1, z}, 2);
    // Starts as true so that the false expected below has to come from the call.
    bool scaled = true;
    const std::string printed = CaptureStdout([&] { scaled = m->NormalizeMedianDepth(300.0); });
    EXPECT_FALSE(scaled);
    EXPECT_NE(printed.find("not scaled"), std::string::npos) << printed;
    EXPECT_EQ(m->GetFrame(1)->pose(0, 3), 2.0);
    for (MatchSet* t : m->linker->all_tracks) EXPECT_EQ(t->X, 1.0);
  }
}

}  // namespace
