// Key-frame selection for a freely moving camera.
#include "solve/key_frame_selection.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/parallel_for.h"
#include "base/printed_text.h"
#include "estimation/insufficient_points.h"
#include "estimation/random15.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"
#include "pose/resection.h"
#include "pose/triangulation_new_points.h"
#include "selfcalib/self_calibration_free_move.h"
#include "solve/trial_model.h"
#include "solve/two_view_init.h"

using tirn::Mat3;
using tirn::Mat4;

namespace tirn {
namespace {

std::mutex triple_calibration_mutex;
// The quadric self-calibration unless a scope replaces it.
TripleCalibration& InstalledTripleCalibration() {
  static TripleCalibration calibration = [](StructureMotion* model, KeyFrameTriple& triple) {
    SelfCalibration_FreeMove::CalibrateTriple(model, &triple);
  };
  return calibration;
}

TripleCalibration CurrentTripleCalibration() {
  std::lock_guard lock(triple_calibration_mutex);
  return InstalledTripleCalibration();
}

}  // namespace

ScopedTripleCalibration::ScopedTripleCalibration(TripleCalibration calibration) {
  std::lock_guard lock(triple_calibration_mutex);
  previous_ = std::exchange(InstalledTripleCalibration(), std::move(calibration));
}

ScopedTripleCalibration::~ScopedTripleCalibration() {
  std::lock_guard lock(triple_calibration_mutex);
  InstalledTripleCalibration() = std::move(previous_);
}

namespace {
constexpr double kTripleDisagreementFloor = 0.04;
}  // namespace

double TripleScore(const KeyFrameTriple& triple) {
  double sum = 0.0;
  for (int p = 0; p < 3; ++p) {
    const double s = triple.homography_scales[p];
    // s = 0 would make u / s not a number and spoil every smoothed score it reaches.
    if (!(s > 0.0)) continue;
    sum += s / (triple.focal_disagreements[p] / s + kTripleDisagreementFloor);
  }
  return triple.calibration_confidence * sum;
}

std::vector<double> SmoothTripleScores(const std::vector<double>& raw, int32_t a,
                                       std::vector<double>* weight_sums) {
  const int32_t m = static_cast<int32_t>(raw.size());
  std::vector<double> smooth(m);
  if (weight_sums) weight_sums->assign(m, 1.0);
  if (a < 1) return raw;  // no width: nothing to smooth over
  for (int32_t i = 0; i < m; ++i) {
    double weighted = 0.0, weights = 0.0;
    for (int32_t j = i - 3 * a; j <= i + 3 * a; ++j) {
      double value;
      if (j >= 0 && j < m) {
        value = raw[j];
      } else {
        // Beyond the list the mirrored neighbour stands in, never better than the triple itself,
        // so a triple at the border cannot gain from the other side.
        const int32_t b = 2 * i - j;
        if (b < 0 || b >= m) continue;
        value = std::min(raw[b], raw[i]);
      }
      const double w = std::exp(-static_cast<double>((j - i) * (j - i)) / (2.0 * a * a));
      weighted += w * value;
      weights += w;
    }
    smooth[i] = weighted / weights;
    if (weight_sums) (*weight_sums)[i] = weights;
  }
  return smooth;
}

}  // namespace tirn

namespace {

constexpr double kTripleFundamentalPx = 1.8;
constexpr double kTripleConfidence = 0.95;
constexpr double kTripleResectionPx = 3.0;
constexpr size_t kTripleMinHomographyPairs = 8;

// The shared tracks of one frame pair that survive its homography filters, and the residual
// scale of the second filter. False when the pair has too few tracks for a score.
bool FitTriplePairHomography(const std::vector<FeatureCorrespondence>& pairs,
                             KeyFrameTriple& triple, KeyFrameTriple::Pair pair) {
  std::vector<FeatureCorrespondence> consistent;
  int32_t golden = 0;
  for (const FeatureCorrespondence& p : pairs) {
    if (p.first->track && p.first->track->status == 3) continue;
    consistent.push_back(p);
    if (p.first->track && (p.first->track->state == 0 || p.first->track->state == 2)) ++golden;
  }
  if (pair == KeyFrameTriple::kPair12)
    tirn::PrintText("new pair size:%d\n", static_cast<int>(consistent.size()));
  tirn::PrintText("Golden_Points:%d\t", golden);
  triple.golden_point_counts[pair] = golden;
  // A homography needs the pairs the filter below asks for; fewer cannot reach a score.
  if (consistent.size() < kTripleMinHomographyPairs) return false;
  HomoTransform H = EstimateHomographyFromMatches(consistent);
  H.RemoveOutlierMatches(consistent);
  if (consistent.size() < kTripleMinHomographyPairs) return false;
  H = EstimateHomographyFromMatches(consistent);
  triple.homography_scales[pair] = H.RemoveOutlierMatches(consistent);
  triple.homographies[pair] = H;
  return true;
}

// The score, or nothing when a stage cannot go on. `posed`, when given, receives the frames whose
// pose the scoring set.
std::optional<double> ScoreTriple(StructureMotion* model, KeyFrameTriple& triple,
                                  std::vector<int32_t>* posed) {
  VideoFrame* frames[3] = {triple.frame1, triple.frame2, triple.frame3};
  for (VideoFrame* f : frames) f->ResetTrackStatuses();
  const int32_t n1 = frames[0]->frame_number, n2 = frames[1]->frame_number,
                n3 = frames[2]->frame_number;

  std::vector<FeatureCorrespondence> pairs;
  model->GetCorrespondences(n1, n2, pairs);
  if (pairs.size() <= 8) return std::nullopt;
  const double focal = std::fabs(frames[0]->K(0, 0) * frames[0]->focal_scale);
  tirn::PrintText("Focal length:%f\n", focal);
  tirn::PrintText("pair size:%d\n", static_cast<int>(pairs.size()));
  triple.fundamental_matrices[0] =
      RemoveFundamentalOutliers(pairs, kTripleFundamentalPx / focal, kTripleConfidence);
  tirn::PrintText("new pair size:%d\n", static_cast<int>(pairs.size()));
  if (!FitTriplePairHomography(pairs, triple, KeyFrameTriple::kPair12)) return std::nullopt;

  const std::pair<int32_t, int32_t> others[2] = {{n2, n3}, {n1, n3}};
  const KeyFrameTriple::Pair slots[2] = {KeyFrameTriple::kPair23, KeyFrameTriple::kPair13};
  for (int k = 0; k < 2; ++k) {
    model->GetCorrespondences(others[k].first, others[k].second, pairs);
    if (pairs.size() < 9) return std::nullopt;
    if (!FitTriplePairHomography(pairs, triple, slots[k])) return std::nullopt;
  }

  Mat4 P1, P2;
  if (!CanonicalProjectiveCameras(triple.fundamental_matrices[0], P1, P2)) {
    tirn::PrintText("\nThe epipole of frames %d and %d cannot be solved: the triple scores 0.\n",
                    n1, n2);
    return std::nullopt;
  }
  const double* s = triple.homography_scales;
  tirn::PrintText("\nHomo value:%f\n", (s[0] + s[1] + s[2]) / 3.0);
  TriangulateNewPoints(model, n1, n2, P1, P2);
  frames[0]->pose = P1;
  frames[1]->pose = P2;
  if (posed) posed->insert(posed->end(), {n1, n2});
  ResectFrameRansac(model, n3, kTripleResectionPx);
  if (posed) posed->push_back(n3);

  const tirn::TripleCalibration calibrate = tirn::CurrentTripleCalibration();
  if (!calibrate) return std::nullopt;
  calibrate(model, triple);
  triple.calibrated = true;
  return tirn::TripleScore(triple);
}

// When no triple scores above 0, every reconstructed triple failed only its self-calibration,
// as the triples of a camera that moves without turning do: their quadric has no unique
// solution. The reconstruction is still sound, so the triple whose homographies leave the most
// parallax starts the solve; a solve with an unknown focal length judges the result itself.
// -1 when no triple was reconstructed.
int32_t MostParallaxTriple(const std::vector<KeyFrameTriple>& triples) {
  int32_t best = -1;
  double best_parallax = 0.0;
  for (int32_t i = 0; i < static_cast<int32_t>(triples.size()); ++i) {
    if (!triples[i].calibrated) continue;
    const double* s = triples[i].homography_scales;
    const double parallax = s[0] + s[1] + s[2];
    if (std::isfinite(parallax) && parallax > best_parallax) {
      best_parallax = parallax;
      best = i;
    }
  }
  if (best >= 0) {
    tirn::PrintText("No triple has a positive score: frames %d, %d and %d, with the most "
                    "parallax, start the solve.\n",
                    triples[best].frame1->frame_number, triples[best].frame2->frame_number,
                    triples[best].frame3->frame_number);
  }
  return best;
}

// One triple scored on a copy of its frames and tracks, with what it printed and changed held
// back until the triples before it have had theirs.
struct TripleTrial {
  std::string lines;
  tirn::TrialChanges changes;
  std::exception_ptr error;
};

// EvaluateTriple, with the frames whose pose the scoring set added to `posed` when given.
double EvaluateTripleNotingPoses(StructureMotion* model, KeyFrameTriple& triple,
                                 std::vector<int32_t>* posed) {
  std::optional<double> score;
  try {
    score = ScoreTriple(model, triple, posed);
  } catch (const InsufficientPointsException&) {
    // Too few points for the resection or the triangulation: a triple that cannot be
    // reconstructed scores nothing, and the others are still scored.
    tirn::PrintText("Insufficient error!\n");
  }
  triple.score = score.value_or(0.0);
  if (score) {
    tirn::PrintText("frameno:%d\t%d\t%d\n", triple.frame1->frame_number,
                    triple.frame2->frame_number, triple.frame3->frame_number);
    tirn::PrintText("Init Value:%f\n", *score);
  }
  return triple.score;
}

}  // namespace

double EvaluateTriple(StructureMotion* model, KeyFrameTriple& triple) {
  return EvaluateTripleNotingPoses(model, triple, nullptr);
}

std::unique_ptr<KeyFrameTriple> FindBestTriple(StructureMotion* model,
                                               const std::vector<int32_t>& keys, int32_t a) {
  std::vector<KeyFrameTriple> triples;
  if (!tirn::ConsecutiveKeyTriples(model, keys, &triples)) return nullptr;
  const int32_t m = static_cast<int32_t>(triples.size());
  const std::vector<double> raw = tirn::ScoreTriplesSideBySide(model, triples);

  std::vector<double> weights;
  const std::vector<double> smooth = tirn::SmoothTripleScores(raw, a, &weights);
  for (int32_t i = 0; i < m; ++i) tirn::PrintText("score:%f\tw:%f\n", smooth[i], weights[i]);

  int32_t best = -1;
  double best_product = 0.0;
  for (int32_t i = 0; i < m; ++i) {
    const double product = raw[i] * smooth[i];
    if (product > best_product) {
      best_product = product;
      best = i;
    }
  }
  for (int32_t i = 0; i < m; ++i)
    tirn::PrintText("%f\t%f\t%f\n", raw[i], smooth[i], std::sqrt(raw[i] * smooth[i]));
  if (best < 0) best = MostParallaxTriple(triples);
  if (best < 0) return nullptr;
  return std::make_unique<KeyFrameTriple>(triples[best]);
}

int32_t SelectKeyFrames(StructureMotion* model, std::vector<int32_t>& keys) {
  if (keys.size() < 3) {
    tirn::PrintText("Key-frame selection needs three candidate key frames, %d given.\n",
                    static_cast<int>(keys.size()));
    return 0;
  }
  const std::vector<int32_t> candidates = keys;
  const std::unique_ptr<KeyFrameTriple> best = FindBestTriple(model, candidates, 3);
  if (!best) {
    tirn::PrintText(
        "No triple of candidate key frames can start the solve: none has a positive score.\n");
    return 0;
  }
  keys = tirn::OrderKeysAroundTriple(candidates, *best);
  tirn::StoreSolveKeyList(model, keys);
  return best->first_position + 1;
}

namespace tirn {

std::vector<double> ScoreTriplesSideBySide(StructureMotion* model,
                                           std::vector<KeyFrameTriple>& triples) {
  const size_t m = triples.size();
  if (m == 0) return {};
  // Each triple draws from a sequence of its own, seeded from the solve's sequence and the
  // triple's position, so the triples may be scored on any number of threads with one outcome.
  const uint32_t seed_base = static_cast<uint32_t>(Rand15()) * 16u;
  std::vector<TripleTrial> trials(m);
  std::vector<double> raw(m, 0.0);
  ParallelFor(static_cast<int64_t>(m), 1, [&](int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; ++i) {
      TripleTrial& trial = trials[static_cast<size_t>(i)];
      KeyFrameTriple& triple = triples[static_cast<size_t>(i)];
      const HeldBackText hold(trial.lines);
      Random15 random(seed_base + static_cast<uint32_t>(i) + 1u);
      const ScopedThreadRandom draws(random);
      // The scoring resets, marks and triangulates the tracks of its frames and leaves projective
      // cameras in them: on the model itself the triples would overwrite each other's.
      const std::vector<int32_t> frames = {triple.frame1->frame_number,
                                           triple.frame2->frame_number,
                                           triple.frame3->frame_number};
      TrialModel copy(*model, frames);
      KeyFrameTriple scored = triple;
      scored.frame1 = copy.GetFrame(frames[0]);
      scored.frame2 = copy.GetFrame(frames[1]);
      scored.frame3 = copy.GetFrame(frames[2]);
      std::vector<int32_t> posed;
      try {
        raw[static_cast<size_t>(i)] = EvaluateTripleNotingPoses(&copy, scored, &posed);
      } catch (...) {
        trial.error = std::current_exception();
      }
      scored.frame1 = triple.frame1;
      scored.frame2 = triple.frame2;
      scored.frame3 = triple.frame3;
      triple = scored;
      // The scoring resets the statuses of its frames' tracks first of all, and a pose it sets
      // may equal the one the model holds (frame 1 always gets [I | 0]) while a triple before it
      // set another: both count as set whatever their value.
      trial.changes = copy.ChangesFrom(*model, posed, frames);
    }
  });
  // In triple order, as scoring one triple after another on the model prints and leaves them:
  // later code finds the cameras and points of the last triple that reached each frame and track.
  for (TripleTrial& trial : trials) {
    PrintHeldBackText(trial.lines);
    trial.changes.WriteTo();
    if (trial.error) std::rethrow_exception(trial.error);
  }
  return raw;
}

bool ConsecutiveKeyTriples(StructureMotion* model, const std::vector<int32_t>& keys,
                           std::vector<KeyFrameTriple>* triples) {
  triples->clear();
  const int32_t n = static_cast<int32_t>(keys.size());
  for (int32_t i = 0; i + 2 < n; ++i) {
    KeyFrameTriple triple;
    triple.frame1 = model->GetFrame(keys[i]);
    triple.frame2 = model->GetFrame(keys[i + 1]);
    triple.frame3 = model->GetFrame(keys[i + 2]);
    triple.first_position = i;
    triple.last_position = i + 2;
    if (!triple.frame1 || !triple.frame2 || !triple.frame3) return false;
    triples->push_back(triple);
  }
  return true;
}

std::vector<int32_t> OrderKeysAroundTriple(const std::vector<int32_t>& candidates,
                                           const KeyFrameTriple& best) {
  std::vector<int32_t> keys = {best.frame1->frame_number, best.frame2->frame_number,
                               best.frame3->frame_number};
  const int32_t first = best.first_position, last = best.last_position;
  const int32_t size = static_cast<int32_t>(candidates.size());
  for (int32_t k = 1; first - k >= 0 || last + k < size; ++k) {
    if (first - k >= 0) keys.push_back(candidates[first - k]);
    if (last + k < size) keys.push_back(candidates[last + k]);
  }
  return keys;
}

void StoreSolveKeyList(StructureMotion* model, const std::vector<int32_t>& keys) {
  model->solve_key_frames = keys;
  tirn::PrintText("keylist:\t");
  for (int32_t k : keys) tirn::PrintText("%d\t", k);
  tirn::PrintText("\n");
}

}  // namespace tirn
