// Key-frame selection for a freely moving camera: the smoothing of triple scores at the borders,
// the score formula, a triple scored on a kit scene with the self-calibration injected, the
// triples scored side by side against one after another, the order of the selected list, and the
// ends of selections that cannot pick a triple.
#include "solve/key_frame_selection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/parallel_for.h"
#include "estimation/random15.h"
#include "model/camera_frame.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "support/capture_output.h"
#include "support/solve_scenes.h"

namespace {

using tirn::test::CaptureStdout;

double Weight(int d) { return std::exp(-d * d / 18.0); }

TEST(SmoothTripleScores, MirrorsBeyondTheEndsWithTheTriplesOwnScoreAsCap) {
  // One triple: every mirrored position falls outside too, so the score stays as it is.
  EXPECT_EQ(tirn::SmoothTripleScores({2.5}, 3), std::vector<double>({2.5}));

  // Two triples, a = 1: at i = 0, j = -1 mirrors to 1 (value min(raw[1], raw[0])) and j = -3,
  // -2 mirror outside; at i = 1, j = 2 mirrors to 0 and j = 3 outside.
  const std::vector<double> raw = {1.0, 4.0};
  std::vector<double> weights;
  const std::vector<double> smooth = tirn::SmoothTripleScores(raw, 1, &weights);
  const double w1 = std::exp(-0.5);
  EXPECT_NEAR(smooth[0], (1.0 + w1 * 4.0 + w1 * 1.0) / (1.0 + 2.0 * w1), 1e-15);
  EXPECT_NEAR(smooth[1], (4.0 + w1 * 1.0 + w1 * 1.0) / (1.0 + 2.0 * w1), 1e-15);
  EXPECT_NEAR(weights[0], 1.0 + 2.0 * w1, 1e-15);

  // Seven triples, a = 3: triple 0 reaches j = 1..6 inside and the mirrors of j = -1..-6 are 1..6,
  // all capped at its own score 1.
  const std::vector<double> row = {1.0, 9.0, 9.0, 9.0, 9.0, 9.0, 9.0};
  double num = 1.0, den = 1.0;
  for (int d = 1; d <= 6; ++d) {
    num += Weight(d) * 9.0 + Weight(d) * 1.0;
    den += 2.0 * Weight(d);
  }
  EXPECT_NEAR(tirn::SmoothTripleScores(row, 3)[0], num / den, 1e-14);
}

TEST(TripleScore, SumsThePairsWeightedByConfidenceAndSkipsExactHomographies) {
  struct Case {
    const char* name;
    double s[3], u[3], w, expected;
  };
  const Case cases[] = {
      {"all pairs", {2.0, 1.0, 4.0}, {0.0, 0.1, 0.4}, 0.5,
       0.5 * (2.0 / 0.04 + 1.0 / 0.14 + 4.0 / 0.14)},
      {"a noise-free pair (s = 0)", {0.0, 1.0, 4.0}, {10.0, 0.1, 0.4}, 1.0, 1.0 / 0.14 + 4.0 / 0.14},
      {"no pair with parallax", {0.0, 0.0, -1.0}, {10.0, 10.0, 10.0}, 1.0, 0.0},
      {"no confidence", {2.0, 1.0, 4.0}, {0.0, 0.0, 0.0}, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyFrameTriple triple;
    for (int p = 0; p < 3; ++p) {
      triple.homography_scales[p] = c.s[p];
      triple.focal_disagreements[p] = c.u[p];
    }
    triple.calibration_confidence = c.w;
    EXPECT_NEAR(tirn::TripleScore(triple), c.expected, 1e-12);
  }
}

// Candidate key frames 0, 10, ... of a kit orbit that sees every point in every frame.
struct SelectionScene : tirn::kit::PointCloudModel {
  std::vector<int32_t> candidates;
  SelectionScene(int frames, int points, double noise_px)
      : PointCloudModel(tirn::kit::OrbitPointCloud(points, frames, 1.18 * (frames - 1), noise_px), {}) {
    for (int f = 0; f < frames; f += 10) candidates.push_back(f);
  }
  KeyFrameTriple Triple(int a, int b, int c) {
    KeyFrameTriple t;
    t.frame1 = static_cast<CameraFrame*>(frame(a));
    t.frame2 = static_cast<CameraFrame*>(frame(b));
    t.frame3 = static_cast<CameraFrame*>(frame(c));
    return t;
  }
};

// A self-calibration that reports the true focal length for every frame and a confidence chosen
// per first frame.
tirn::TripleCalibration FixedCalibration(std::function<double(int)> confidence) {
  return [confidence](StructureMotion*, KeyFrameTriple& t) {
    for (double& f : t.focal_lengths) f = 560.0;
    for (double& u : t.focal_disagreements) u = 0.0;
    t.calibration_confidence = confidence(t.frame1->frame_number);
  };
}

TEST(EvaluateTriple, FillsTheTripleAndLeavesProjectiveCamerasInTheFrames) {
  SelectionScene scene(21, 80, 0.3);
  tirn::ScopedTripleCalibration calibration(FixedCalibration([](int) { return 0.5; }));
  KeyFrameTriple triple = scene.Triple(0, 10, 20);
  double score = 0.0;
  const std::string out = CaptureStdout([&] { score = EvaluateTriple(scene.model.get(), triple); });
  EXPECT_EQ(out.substr(0, 39), "Focal length:560.000000\npair size:80\npo");
  EXPECT_NE(out.find("frameno:0\t10\t20\nInit Value:"), std::string::npos) << out;
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(triple.golden_point_counts[p], 80);
    // Orbit frames 10 apart: a homography leaves pixels of parallax.
    EXPECT_GT(triple.homography_scales[p], 0.5);
  }
  EXPECT_NEAR(score, tirn::TripleScore(triple), 1e-12 * score);
  EXPECT_EQ(triple.score, score);
  EXPECT_FALSE(triple.fundamental_matrices[0].isZero(0.0));
  EXPECT_TRUE(scene.frame(0)->pose.isIdentity(0.0));
  EXPECT_EQ(scene.frame(10)->pose(3, 3), 1.0);
  EXPECT_FALSE(scene.frame(20)->pose.isIdentity(1e-3));
}

TEST(EvaluateTriple, ScoresZeroWhenAFrameOfTheTripleCannotBeResected) {
  // Every track skips one of the three frames: each pair shares a third of the tracks, but no
  // track triangulated from frames 1 and 2 reaches frame 3, so its resection has no point.
  tirn::kit::SyntheticSequence sequence;
  std::vector<tirn::kit::SyntheticTrack> tracks;
  tirn::kit::MakePointCloudSequence(tirn::kit::OrbitPointCloud(90, 3, 20.0), &sequence, &tracks);
  for (size_t k = 0; k < tracks.size(); ++k)
    tracks[k].observations.erase(tracks[k].observations.begin() + static_cast<long>(k % 3));
  CameraMotion model;
  tirn::kit::ModelTruth truth;
  tirn::kit::PopulateModel(sequence, tracks, {}, &model, &truth);
  tirn::ScopedTripleCalibration calibration(FixedCalibration([](int) { return 1.0; }));
  KeyFrameTriple triple;
  triple.frame1 = static_cast<CameraFrame*>(model.GetFrame(0));
  triple.frame2 = static_cast<CameraFrame*>(model.GetFrame(1));
  triple.frame3 = static_cast<CameraFrame*>(model.GetFrame(2));
  double score = -1.0;
  const std::string out = CaptureStdout([&] { score = EvaluateTriple(&model, triple); });
  EXPECT_EQ(score, 0.0);
  EXPECT_NE(out.find("Insufficient error!\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Init Value:"), std::string::npos);
}

TEST(SelectKeyFrames, ReconstructsAndChoosesTheTripleOfACameraMovingStraightAhead) {
  tirn::Random15 random(1);
  tirn::ScopedProcessRandom scoped_random(random);
  // A push towards the target puts the epipole at the picture's centre, where the fundamental
  // matrix's last entry vanishes: scaled by that entry it swamped the triangulation, which then
  // found no point, and the resection of the third frame ran out of points. The quadric
  // self-calibration of a camera that does not turn has no unique solution, so the triple may
  // score 0 and is then chosen for its parallax.
  tirn::kit::PointCloudSetup setup = tirn::kit::OrbitPointCloud(150, 3, 0.0, 0.3);
  setup.path.kind = tirn::kit::PathKind::kPush;
  setup.path.start = Eigen::Vector3d(0.5, 2.2, 9.5);
  tirn::kit::SyntheticSequence sequence;
  std::vector<tirn::kit::SyntheticTrack> tracks;
  tirn::kit::MakePointCloudSequence(setup, &sequence, &tracks);
  CameraMotion model;
  tirn::kit::ModelTruth truth;
  tirn::kit::PopulateModel(sequence, tracks, {}, &model, &truth);
  KeyFrameTriple triple;
  triple.frame1 = static_cast<CameraFrame*>(model.GetFrame(0));
  triple.frame2 = static_cast<CameraFrame*>(model.GetFrame(1));
  triple.frame3 = static_cast<CameraFrame*>(model.GetFrame(2));
  double score = -1.0;
  std::string out = CaptureStdout([&] { score = EvaluateTriple(&model, triple); });
  EXPECT_TRUE(triple.calibrated) << out;
  EXPECT_GE(score, 0.0);
  EXPECT_TRUE(std::isfinite(score));
  EXPECT_EQ(out.find("nan"), std::string::npos) << out;
  EXPECT_EQ(out.find("Insufficient error!"), std::string::npos) << out;
  EXPECT_EQ(out.find("new 3dpoints count=0,"), std::string::npos) << out;
  const tirn::Mat3& F = triple.fundamental_matrices[0];
  EXPECT_TRUE(F.allFinite());
  EXPECT_NEAR(F.norm(), 1.0, 0.1);

  std::vector<int32_t> keys = {0, 1, 2};
  int32_t first = 0;
  out = CaptureStdout([&] { first = SelectKeyFrames(&model, keys); });
  EXPECT_EQ(first, 1) << out;
  EXPECT_EQ(keys, std::vector<int32_t>({0, 1, 2}));
  EXPECT_EQ(out.find("nan"), std::string::npos) << out;
  // The triple is chosen for its parallax exactly when its score is 0.
  EXPECT_EQ(out.find("Init Value:0.000000\n") != std::string::npos,
            out.find("No triple has a positive score: frames 0, 1 and 2, with the most "
                     "parallax, start the solve.\n") != std::string::npos)
      << out;
}

// What a selection leaves: the scored triples, the chosen one, the printed lines, and the model's
// cameras and track points.
struct ScoredSelection {
  // Holds the frames the triples point at.
  std::unique_ptr<SelectionScene> scene = std::make_unique<SelectionScene>(61, 60, 0.3);
  std::vector<KeyFrameTriple> triples;
  std::unique_ptr<KeyFrameTriple> best;
  std::string out;
  std::vector<tirn::Mat4> poses;
  std::vector<tirn::Vec3> points;
  std::vector<int32_t> statuses;

  void TakeModel() {
    const StructureMotion& model = *scene->model;
    for (const VideoFrame* frame : model.frames) poses.push_back(frame->pose);
    for (const MatchSet* track : model.linker->all_tracks) {
      points.push_back(track->GetPoint());
      statuses.push_back(track->status);
    }
  }
};

void ExpectSameTriple(const KeyFrameTriple& a, const KeyFrameTriple& b) {
  EXPECT_EQ(a.frame1->frame_number, b.frame1->frame_number);
  EXPECT_EQ(a.first_position, b.first_position);
  EXPECT_EQ(a.score, b.score);
  EXPECT_EQ(a.calibrated, b.calibrated);
  EXPECT_EQ(a.calibration_confidence, b.calibration_confidence);
  EXPECT_EQ(a.fundamental_matrices[0], b.fundamental_matrices[0]);
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(a.homographies[p], b.homographies[p]) << p;
    EXPECT_EQ(a.homography_scales[p], b.homography_scales[p]) << p;
    EXPECT_EQ(a.focal_lengths[p], b.focal_lengths[p]) << p;
    EXPECT_EQ(a.focal_disagreements[p], b.focal_disagreements[p]) << p;
    EXPECT_EQ(a.golden_point_counts[p], b.golden_point_counts[p]) << p;
  }
}

constexpr uint32_t kSelectionSeed = 5;

// FindBestTriple over candidates 0, 10, ..., 60 of a kit orbit (five triples), with the quadric
// self-calibration, on `threads` threads.
ScoredSelection SelectOn(int32_t threads) {
  tirn::Random15 random(kSelectionSeed);
  tirn::ScopedProcessRandom scoped_random(random);
  ScoredSelection s;
  StructureMotion* model = s.scene->model.get();
  tirn::SetWorkerThreads(threads);
  s.out = CaptureStdout([&] {
    EXPECT_TRUE(tirn::ConsecutiveKeyTriples(model, s.scene->candidates, &s.triples));
    const std::vector<double> raw = tirn::ScoreTriplesSideBySide(model, s.triples);
    for (size_t i = 0; i < raw.size(); ++i) EXPECT_EQ(raw[i], s.triples[i].score) << i;
  });
  tirn::SetWorkerThreads(0);
  s.TakeModel();
  return s;
}

// The same triples scored in place on the model, one after another, each with the draws its
// side-by-side scoring gets: 16 d + i + 1 from the process sequence's next draw d.
ScoredSelection ScoreInPlace() {
  const uint32_t seed_base = static_cast<uint32_t>(tirn::Random15(kSelectionSeed).Next()) * 16u;
  ScoredSelection s;
  StructureMotion* model = s.scene->model.get();
  s.out = CaptureStdout([&] {
    EXPECT_TRUE(tirn::ConsecutiveKeyTriples(model, s.scene->candidates, &s.triples));
    for (size_t i = 0; i < s.triples.size(); ++i) {
      tirn::Random15 random(seed_base + static_cast<uint32_t>(i) + 1u);
      const tirn::ScopedThreadRandom draws(random);
      EvaluateTriple(model, s.triples[i]);
    }
  });
  s.TakeModel();
  return s;
}

// About 0.04 s: five triples of 60 tracks scored three times.
TEST(ScoreTriplesSideBySide, OneThreadAndManyScoreAndLeaveTheModelAsScoringInPlaceInTurn) {
  const ScoredSelection in_place = ScoreInPlace();
  ASSERT_EQ(in_place.triples.size(), 5u);
  for (int32_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    const ScoredSelection side_by_side = SelectOn(threads);
    ASSERT_EQ(side_by_side.triples.size(), in_place.triples.size());
    for (size_t i = 0; i < in_place.triples.size(); ++i) {
      SCOPED_TRACE(i);
      ExpectSameTriple(side_by_side.triples[i], in_place.triples[i]);
      // The triple keeps pointing at the model's own frames, not at the copy it was scored on.
      const KeyFrameTriple& t = side_by_side.triples[i];
      EXPECT_EQ(t.frame1, side_by_side.scene->frame(t.frame1->frame_number));
      EXPECT_EQ(t.frame3, side_by_side.scene->frame(t.frame3->frame_number));
    }
    // Lines in triple order; the self-calibration's among them.
    EXPECT_EQ(side_by_side.out, in_place.out);
    EXPECT_NE(in_place.out.find("SelfCalib_Exp:"), std::string::npos);
    // Frames shared by several triples hold the cameras of the last one, and frame 60, in the
    // last triple alone, its resected camera.
    EXPECT_EQ(side_by_side.poses, in_place.poses);
    EXPECT_FALSE(in_place.poses[60].isIdentity(1e-3));
    EXPECT_EQ(side_by_side.points, in_place.points);
    EXPECT_EQ(side_by_side.statuses, in_place.statuses);
  }
}

// About 0.03 s: five triples of 60 tracks scored twice.
TEST(FindBestTriple, OneThreadAndManyChooseTheSameTripleAndPrintTheSameScores) {
  std::unique_ptr<KeyFrameTriple> chosen[2];
  std::string out[2];
  const int32_t threads[2] = {1, 4};
  std::unique_ptr<SelectionScene> scenes[2];  // hold the frames the chosen triples point at
  for (int k = 0; k < 2; ++k) {
    scenes[k] = std::make_unique<SelectionScene>(61, 60, 0.3);
    tirn::Random15 random(kSelectionSeed);
    tirn::ScopedProcessRandom scoped_random(random);
    tirn::SetWorkerThreads(threads[k]);
    out[k] = CaptureStdout(
        [&] { chosen[k] = FindBestTriple(scenes[k]->model.get(), scenes[k]->candidates, 3); });
    tirn::SetWorkerThreads(0);
  }
  ASSERT_TRUE(chosen[0] && chosen[1]) << out[0];
  EXPECT_GT(chosen[0]->score, 0.0) << out[0];
  ExpectSameTriple(*chosen[1], *chosen[0]);
  EXPECT_EQ(out[1], out[0]);
}

TEST(SelectKeyFrames, WithEveryScoreZeroTakesTheReconstructedTripleWithTheMostParallax) {
  tirn::Random15 random(1);
  tirn::ScopedProcessRandom scoped_random(random);
  // Candidates 0, 5, 10, 20 of an orbit: the triple 5, 10, 20 spans more turn than 0, 5, 10.
  SelectionScene scene(21, 60, 0.3);
  tirn::ScopedTripleCalibration calibration(FixedCalibration([](int) { return 0.0; }));
  std::vector<int32_t> keys = {0, 5, 10, 20};
  int32_t first = 0;
  const std::string out = CaptureStdout([&] { first = SelectKeyFrames(scene.model.get(), keys); });
  EXPECT_EQ(first, 2) << out;
  EXPECT_EQ(keys, std::vector<int32_t>({5, 10, 20, 0}));
  EXPECT_EQ(scene.model->solve_key_frames, keys);
  EXPECT_NE(out.find("No triple has a positive score: frames 5, 10 and 20, with the most "
                     "parallax, start the solve.\n"),
            std::string::npos)
      << out;
}

TEST(SelectKeyFrames, PutsTheBestTripleFirstThenAlternatesOutwardsNearestFirst) {
  SelectionScene scene(61, 60, 0.3);
  // Only the triple starting at frame 20 is calibrated with confidence.
  tirn::ScopedTripleCalibration calibration(
      FixedCalibration([](int first) { return first == 20 ? 1.0 : 1e-4; }));
  std::vector<int32_t> keys = scene.candidates;
  int32_t result = 0;
  const std::string out = CaptureStdout([&] { result = SelectKeyFrames(scene.model.get(), keys); });
  EXPECT_EQ(result, 3);
  EXPECT_EQ(keys, std::vector<int32_t>({20, 30, 40, 10, 50, 0, 60}));
  EXPECT_EQ(scene.model->solve_key_frames, keys);
  EXPECT_NE(out.find("keylist:\t20\t30\t40\t10\t50\t0\t60\t\n"), std::string::npos) << out;
}

TEST(SelectKeyFrames, WithoutATripleToChooseLeavesTheListsAsTheyWere) {
  struct Case {
    const char* name;
    std::vector<int32_t> keys;
    bool calibrated;
    const char* line;
  };
  const Case cases[] = {
      {"two candidates", {0, 10}, true, "Key-frame selection needs three candidate key frames, 2 given.\n"},
      {"no positive score", {0, 10, 20}, false, "No triple of candidate key frames can start the solve"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SelectionScene scene(21, 40, 0.0);
    scene.model->solve_key_frames = {7, 8, 9};
    tirn::ScopedTripleCalibration calibration(
        c.calibrated ? FixedCalibration([](int) { return 1.0; }) : tirn::TripleCalibration());
    std::vector<int32_t> keys = c.keys;
    int32_t result = -1;
    const std::string out = CaptureStdout([&] { result = SelectKeyFrames(scene.model.get(), keys); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(scene.model->solve_key_frames, std::vector<int32_t>({7, 8, 9}));
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
  }
}

}  // namespace
