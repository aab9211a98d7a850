// Joint registration of a video set: shared points fitted over the videos that see them, the
// partner's observations sampled as fixed cameras, and a video whose cameras and points drifted
// brought back to the truth by a partner that holds it.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <string>
#include <vector>

#include "advanced/video_set_registration.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "support/kit_random.h"
#include "support/scratch_dir.h"
#include "support/track_match_fixtures.h"

namespace {

using tirn::test::MakePieceModel;
using tirn::test::MakeRigidScene;
using tirn::test::Quietly;
using tirn::test::RigidScene;
using tirn::test::TrackPiece;

constexpr int kFrames = 30;
constexpr int kPoints = 60;

// A solved video of the scene's frames first..last, which become its frames 0..last-first: true
// cameras and points, every point followed by one track over the whole video, key frames every
// fourth frame.
std::unique_ptr<CameraMotion> SolvedVideo(const RigidScene& scene, int first, int last) {
  RigidScene shot = scene;
  shot.rotations.assign(scene.rotations.begin() + first, scene.rotations.begin() + last + 1);
  shot.translations.assign(scene.translations.begin() + first,
                           scene.translations.begin() + last + 1);
  const int frames = last - first + 1;
  std::vector<TrackPiece> pieces;
  for (int p = 0; p < kPoints; ++p) pieces.push_back({p, 0, frames - 1});
  std::vector<int> points;
  std::unique_ptr<CameraMotion> model = MakePieceModel(shot, pieces, &points);
  // The project keeps the intrinsics of the model, not of each frame.
  model->fx = shot.K(0, 0);
  model->fy = shot.K(1, 1);
  model->cx = shot.K(0, 2);
  model->cy = shot.K(1, 2);
  model->min_track_length = 5;
  for (int f = 0; f < frames; ++f) {
    model->frames[f]->SetIntrinsicMatrix(shot.K);
    model->frames[f]->SetPose(shot.rotations[f], shot.translations[f]);
  }
  model->UpdateInversePoses();
  for (size_t i = 0; i < points.size(); ++i) {
    MatchSet* track = model->linker->all_tracks[i];
    const Eigen::Vector3d& X = shot.points[points[i]];
    track->X = X.x();
    track->Y = X.y();
    track->Z = X.z();
    track->status = 1;
  }
  for (int f = 0; f < frames; f += 4) model->linked_key_frames.push_back(f);
  return model;
}

// The mean distance of a video's camera centres from the true centres of the scene's frames
// first.. it was made from.
double MeanCentreError(const CameraMotion& model, const RigidScene& scene, int first) {
  double sum = 0.0;
  const int frames = static_cast<int>(model.frames.size());
  for (int f = 0; f < frames; ++f) {
    const int s = first + f;
    const Eigen::Vector3d truth = -scene.rotations[s].transpose() * scene.translations[s];
    sum += (model.frames[f]->GetCameraCenter() - truth).norm();
  }
  return sum / frames;
}

TEST(SharedPointFit, ConvergesFromAFarStartToThePointAllViewsSee) {
  const RigidScene scene = MakeRigidScene(kFrames, kPoints, 11);
  std::unique_ptr<CameraMotion> a = SolvedVideo(scene, 0, 9);
  std::unique_ptr<CameraMotion> b = SolvedVideo(scene, 20, 29);
  tirn::SharedPointFit fit;
  fit.X = scene.points[4] + Eigen::Vector3d(0.6, -0.4, 1.0);
  tirn::GatherTrackObservations(fit, *a, *a->linker->all_tracks[4]);
  tirn::GatherTrackObservations(fit, *b, *b->linker->all_tracks[4]);
  ASSERT_EQ(fit.ViewCount(), 20u);
  EXPECT_DOUBLE_EQ(fit.weights[0], 500.0);
  // Observations are kept in single precision: a few hundred-thousandths of a pixel remain.
  EXPECT_LT(tirn::FitSharedPoint(fit), 1e-4);
  EXPECT_LT((fit.X - scene.points[4]).norm(), 1e-5);
  // Observations one pixel off in every view of one video leave a fraction of a pixel, in
  // pixels, whatever the scale of the normalised coordinates.
  for (size_t k = 0; k < 10; ++k) fit.normalised[k].x() += 1.0 / 500.0;
  const double rms = tirn::FitSharedPoint(fit);
  EXPECT_GT(rms, 0.05);
  EXPECT_LT(rms, 1.0);
}

TEST(FixedCameraConstraints, SampleThePartnerTrackEveryHalfMinimumLength) {
  const RigidScene scene = MakeRigidScene(kFrames, kPoints, 11);
  std::unique_ptr<CameraMotion> partner = SolvedVideo(scene, 0, 29);
  MatchSet* own = partner->linker->all_tracks[1];  // any track stands for the registered one
  const MatchSet& track = *partner->linker->all_tracks[0];
  const struct {
    int min_length;
    std::vector<int> frames;
  } cases[] = {
      {15, {0, 7, 14, 21, 28, 29}},
      {30, {0, 14, 28, 29}},
      {2, {}},  // every frame: a step of 0 would never advance
      {1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.min_length);
    partner->min_track_length = c.min_length;
    std::vector<tirn::FixedCameraObservation> constraints;
    tirn::AddFixedCameraConstraints(*partner, own, track, constraints);
    std::vector<int> expected = c.frames;
    if (expected.empty()) {
      for (int f = 0; f < kFrames; ++f) expected.push_back(f);
    }
    ASSERT_EQ(constraints.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
      const int f = expected[k];
      EXPECT_TRUE(constraints[k].R.isApprox(scene.rotations[f], 1e-12)) << f;
      EXPECT_EQ(constraints[k].track, own);
      // The normalised point is the true point's projection by the frame's own camera.
      const Eigen::Vector3d c = scene.rotations[f] * scene.points[0] + scene.translations[f];
      EXPECT_NEAR(constraints[k].x, c.x() / c.z(), 1e-7);
      EXPECT_NEAR(constraints[k].y, c.y() / c.z(), 1e-7);
    }
  }
}

class RegistrationTest : public ::testing::Test {
 protected:
  RegistrationTest() : scene_(MakeRigidScene(kFrames, kPoints, 11)), dir_("tirn-registration") {}

  // Video 0 drifted (its points and cameras disturbed), video 1 holds the true cameras; the set
  // names `shared` good matches between them.
  std::string WriteSet(int shared) {
    std::unique_ptr<CameraMotion> drifted = SolvedVideo(scene_, 0, 17);
    tirn::kit::KitRandom random(5);
    for (MatchSet* track : drifted->linker->all_tracks) {
      track->X += random.Normal() * 0.05;
      track->Y += random.Normal() * 0.05;
      track->Z += random.Normal() * 0.05;
    }
    for (int f = 0; f < 18; ++f) {
      VideoFrame* frame = drifted->frames[f];
      frame->SetPose(frame->GetRotation(),
                     frame->GetTranslation() + Eigen::Vector3d(0.03, -0.02, 0.04));
    }
    drifted->UpdateInversePoses();
    drift_before_ = MeanCentreError(*drifted, scene_, 0);
    std::unique_ptr<CameraMotion> truth = SolvedVideo(scene_, 12, 29);
    // The partner's own points play no part; set off, they show whether it took the shared ones.
    for (MatchSet* track : truth->linker->all_tracks) track->X += 0.01;
    EXPECT_TRUE(Quietly([&] { return drifted->SaveProject(dir_.File("a.tir")); }));
    EXPECT_TRUE(Quietly([&] { return truth->SaveProject(dir_.File("b.tir")); }));
    std::string matches;
    for (int p = 0; p < shared; ++p) matches += std::to_string(p) + " " + std::to_string(p) + "\n";
    const std::string count = std::to_string(shared);
    const std::string path = dir_.File("set.txt");
    tirn::test::WriteFileBytes(
        path, "<Camera Tracks>\n2\na.tir\nb.tir\n</Camera Tracks>\n<Track Matches>\n" + count +
                  "\n" + PrefixMatches(matches) + "</Track Matches>\n<Good Track Matches>\n" +
                  count + "\n" + PrefixMatches(matches) + "</Good Track Matches>\n");
    return path;
  }

  static std::string PrefixMatches(const std::string& lines) {
    std::string out;
    size_t start = 0;
    while (start < lines.size()) {
      const size_t end = lines.find('\n', start);
      out += "0 1 " + lines.substr(start, end - start + 1);
      start = end + 1;
    }
    return out;
  }

  std::unique_ptr<CameraMotion> Load(const std::string& name) {
    auto model = std::make_unique<CameraMotion>();
    model->Initialize();
    tirn::test::CurrentDirectoryGuard restore;
    EXPECT_TRUE(Quietly([&] { return model->LoadProject(dir_.File(name), true); }));
    return model;
  }

  RigidScene scene_;
  tirn::test::ScratchDir dir_;
  double drift_before_ = 0.0;
};

TEST_F(RegistrationTest, APartnerThatHoldsTheTruthBringsADriftedVideoBack) {
  const std::string path = WriteSet(kPoints);
  tirn::VideoSet set;
  tirn::RegistrationReport report;
  {
    tirn::test::CurrentDirectoryGuard restore;
    ASSERT_TRUE(Quietly([&] { return set.Load(path); }));
    Quietly([&] { return tirn::RegisterVideo(set, 0, report); });
  }
  EXPECT_EQ(report.registered, 1);
  EXPECT_TRUE(report.skipped.empty());
  std::unique_ptr<CameraMotion> a = Load("a.tir");
  const double drift_after = MeanCentreError(*a, scene_, 0);
  EXPECT_LT(drift_after, 0.02 * drift_before_) << drift_before_ << " -> " << drift_after;
  for (int p : {0, 30, 59}) {
    const MatchSet& track = *a->linker->all_tracks[p];
    EXPECT_LT((Eigen::Vector3d(track.X, track.Y, track.Z) - scene_.points[p]).norm(), 1e-3) << p;
  }
  // The partner takes the shared points and keeps its descriptors.
  std::unique_ptr<CameraMotion> b = Load("b.tir");
  const auto* described = dynamic_cast<const DescriptorMatchSet*>(b->linker->all_tracks[0]);
  ASSERT_TRUE(described);
  EXPECT_TRUE(described->GetDescriptor());
  EXPECT_EQ(b->linker->all_tracks[7]->X, a->linker->all_tracks[7]->X);
}

TEST_F(RegistrationTest, AVideoIsRelatedFromElevenSharedTracks) {
  for (const int shared : {10, 11}) {
    SCOPED_TRACE(shared);
    const std::string path = WriteSet(shared);
    const std::string partner_before = tirn::test::ReadFileBytes(dir_.File("b.tir"));
    tirn::VideoSet set;
    tirn::RegistrationReport report;
    {
      tirn::test::CurrentDirectoryGuard restore;
      ASSERT_TRUE(Quietly([&] { return set.Load(path); }));
      Quietly([&] { return tirn::RegisterVideo(set, 0, report); });
    }
    // Only a related partner is saved back.
    EXPECT_EQ(tirn::test::ReadFileBytes(dir_.File("b.tir")) == partner_before, shared == 10);
  }
}

TEST_F(RegistrationTest, AProjectThatDoesNotLoadIsNeitherRegisteredNorWritten) {
  const std::string path = WriteSet(kPoints);
  tirn::test::WriteFileBytes(dir_.File("a.tir"), "not a project\n");
  tirn::VideoSet set;
  tirn::RegistrationReport report;
  {
    tirn::test::CurrentDirectoryGuard restore;
    report = Quietly([&] { return tirn::RegisterAll(set, path, 1); });
  }
  EXPECT_TRUE(report.read);
  EXPECT_EQ(tirn::test::ReadFileBytes(dir_.File("a.tir")), "not a project\n");
  // Video 1 is registered with the partner it cannot load left out.
  EXPECT_GE(report.skipped.size(), 2u);
  EXPECT_NE(report.skipped[0].find("video 0 not registered"), std::string::npos);
  EXPECT_EQ(report.registered, 1);
}

}  // namespace
