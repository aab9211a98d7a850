// Robust model fitting by random sampling over features, feature pairs or 2D-3D correspondences.
#include "estimation/ransac.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <utility>

#include "base/parallel_for.h"
#include "base/printed_text.h"
#include "estimation/random15.h"

using tirn::CorrespondenceList;
using tirn::FeatureList;
using tirn::MatchList;

void IRANSACModel::SetInliers(FeatureList list) {
  inliers_ = std::move(list);
  inlier_kind = tirn::kFeatureInliers;
}

void IRANSACModel::SetInliers(MatchList list) {
  inliers_ = std::move(list);
  inlier_kind = tirn::kMatchInliers;
}

void IRANSACModel::SetInliers(CorrespondenceList list) {
  inliers_ = std::move(list);
  inlier_kind = tirn::kCorrespondenceInliers;
}

namespace {

// What a run needs of the model for one kind of data.
template <class Element>
struct KindOps;

template <>
struct KindOps<FeaturePoint*> {
  static constexpr tirn::InlierKind kKind = tirn::kFeatureInliers;
  static bool Fit(IRANSACModel& m, const FeatureList& l) { return m.FitFeatures(l); }
  static double Residual(const IRANSACModel& m, FeaturePoint* const& d) {
    return m.FeatureResidual(d);
  }
  static std::pair<const void*, const void*> Key(FeaturePoint* const& d) { return {d, nullptr}; }
};

template <>
struct KindOps<FeatureCorrespondence> {
  static constexpr tirn::InlierKind kKind = tirn::kMatchInliers;
  static bool Fit(IRANSACModel& m, const MatchList& l) { return m.FitMatches(l); }
  static double Residual(const IRANSACModel& m, const FeatureCorrespondence& d) {
    return m.MatchResidual(&d);
  }
  // A match is the same datum when both of its feature pointers are the same.
  static std::pair<const void*, const void*> Key(const FeatureCorrespondence& d) {
    return {d.first, d.second};
  }
};

template <>
struct KindOps<ProjectionCorrespondence*> {
  static constexpr tirn::InlierKind kKind = tirn::kCorrespondenceInliers;
  static bool Fit(IRANSACModel& m, const CorrespondenceList& l) { return m.FitCorrespondences(l); }
  static double Residual(const IRANSACModel& m, ProjectionCorrespondence* const& d) {
    return m.CorrespondenceResidual(d);
  }
  static std::pair<const void*, const void*> Key(ProjectionCorrespondence* const& d) {
    return {d, nullptr};
  }
};

template <class Element>
size_t CountDistinct(const std::vector<Element>& data) {
  std::vector<std::pair<const void*, const void*>> keys;
  keys.reserve(data.size());
  for (const Element& d : data) keys.push_back(KindOps<Element>::Key(d));
  std::sort(keys.begin(), keys.end());
  return static_cast<size_t>(std::unique(keys.begin(), keys.end()) - keys.begin());
}

// The size test every run starts with. The sample size is compared as unsigned, so a negative one
// fails too. A list with fewer distinct data than the sample size could never fill a sample.
template <class Element>
void RequireEnoughData(const std::vector<Element>& data, int32_t sample_size) {
  const auto needed = static_cast<uint32_t>(sample_size);
  if (data.size() < needed || CountDistinct(data) < needed) {
    tirn::PrintText("List of data is smaller than minimum fit requires.");
    throw InsufficientPointsException();
  }
}

// Draws `sample_size` distinct data. The index r / 32767 (n - 1) reaches the last datum only when
// the generator returns 32767.
template <class Element>
void DrawSample(const std::vector<Element>& data, int32_t sample_size,
                tirn::RandomSource& random, std::vector<Element>& sample) {
  sample.clear();
  const double span = static_cast<double>(data.size() - 1);
  while (static_cast<int32_t>(sample.size()) < sample_size) {
    const int r = random.Next();
    const auto i = static_cast<size_t>(r / 32767.0 * span);
    const auto key = KindOps<Element>::Key(data[i]);
    const bool present = std::any_of(sample.begin(), sample.end(), [&](const Element& s) {
      return KindOps<Element>::Key(s) == key;
    });
    if (!present) sample.push_back(data[i]);
  }
}

// The work of one sample counted in residual evaluations: a minimal fit costs about 300 of them.
constexpr int64_t kFitCostInResiduals = 300;
// Work of one task on the pool, so that a task outweighs the cost of handing it out (smaller
// tasks made runs on three threads slower on a busy machine; bench_geometry_fits sweeps sizes).
constexpr int64_t kTaskWork = 16000;
// Runs with less work stay on the calling thread. Waking the pool costs up to about half a
// millisecond on a quiet machine, where runs of 35,000 to 120,000 ran up to 3x slower on three
// threads; from about 180,000 (300 samples over 300 data) resection gains 1.25x or more.
constexpr int64_t kMinParallelWork = 150000;

// Samples per task for a run over `data_count` data.
int64_t SamplesPerTask(size_t data_count) {
  return std::max<int64_t>(1, kTaskWork / (kFitCostInResiduals + static_cast<int64_t>(data_count)));
}

// Whether to fit the samples on the pool: the model must let samples be fitted on clones (no fit
// reads what an earlier one left) and the run must be long enough to pay for the pool.
template <class Element>
bool FitOnPool(const IRANSACModel& model, size_t data_count, int32_t sample_size,
               int32_t iterations) {
  if (tirn::WorkerThreads() < 2) return false;
  if (!model.FitIgnoresEarlierFits(KindOps<Element>::kKind, static_cast<size_t>(sample_size)))
    return false;
  return iterations * (kFitCostInResiduals + static_cast<int64_t>(data_count)) >= kMinParallelWork;
}

// The data within the threshold of a fitted model and their residual sum, in data order. Scoring
// stops once fewer than `needed` inliers are still possible, leaving *count below `needed`: such a
// sample can neither beat nor tie the best consensus, and most samples that hold an outlier are
// told apart after a fraction of the data.
template <class Element>
double Consensus(const IRANSACModel& model, const std::vector<Element>& data, size_t needed,
                 std::vector<Element>* inliers, size_t* count) {
  const size_t misses_allowed = data.size() - std::min(needed, data.size());
  double error = 0.0;
  size_t found = 0, missed = 0;
  for (const Element& d : data) {
    const double residual = KindOps<Element>::Residual(model, d);
    if (model.IsInlier(residual)) {
      if (inliers) inliers->push_back(d);
      ++found;
      error += residual;
    } else if (++missed > misses_allowed) {
      break;
    }
  }
  *count = found;
  return error;
}

// What fitting and scoring one sample gave.
struct SampleScore {
  bool fitted = false;
  // Scoring stopped early: an earlier sample of the same task already holds more inliers.
  bool beaten = false;
  size_t inliers = 0;
  double error = 0.0;
};

// The best consensus found by a run, its residual sum (1e100 while none is found) and, when the
// run already took it, the model to fit to it.
template <class Element>
struct BestConsensus {
  std::vector<Element> data;
  double error = 1e100;
  std::unique_ptr<IRANSACModel> result;
};

// Samples fitted one after another on the prototype. For features a clone is taken whenever a
// better consensus is found, so the returned model starts from the best sample's fit; for the
// other kinds the clone is taken after the last sample.
template <class Element>
BestConsensus<Element> FitSamplesInTurn(IRANSACModel& model, const std::vector<Element>& data,
                                        int32_t sample_size, int32_t iterations,
                                        tirn::RandomSource& random, bool clone_at_best) {
  BestConsensus<Element> best;
  std::vector<Element> sample;
  std::vector<Element> consensus;
  for (int32_t it = 0; it < iterations; ++it) {
    DrawSample(data, sample_size, random, sample);
    if (!KindOps<Element>::Fit(model, sample)) continue;
    consensus.clear();
    size_t count = 0;
    const double error = Consensus(model, data, best.data.size(), &consensus, &count);
    bool better = false;
    if (consensus.size() > best.data.size()) {
      better = true;
    } else if (consensus.size() == best.data.size() && best.error > error) {
      better = true;  // a tie in count goes to the strictly smaller residual sum
    }
    if (better) {
      best.data.swap(consensus);
      best.error = error;
      if (clone_at_best) best.result = model.Clone();
    }
  }
  return best;
}

// The same run with the fits spread over the worker pool. Drawing consumes generator values that
// depend on the data alone, never on a fit, so every sample is drawn first, in the order and with
// the draws of the run above. Each task then fits and scores its samples on a clone of its own;
// the best is chosen in sample order by the same rule, so the first of equals still wins. Because
// no fit reads what an earlier one left, a clone fitted to a sample holds what the prototype would
// hold after that sample: the returned model and the prototype end as in the run above.
template <class Element>
BestConsensus<Element> FitSamplesOnPool(IRANSACModel& model, const std::vector<Element>& data,
                                        int32_t sample_size, int32_t iterations,
                                        tirn::RandomSource& random, bool clone_at_best) {
  const auto size = static_cast<size_t>(sample_size);
  std::vector<Element> samples;
  samples.reserve(static_cast<size_t>(iterations) * size);
  std::vector<Element> sample;
  for (int32_t it = 0; it < iterations; ++it) {
    DrawSample(data, sample_size, random, sample);
    samples.insert(samples.end(), sample.begin(), sample.end());
  }
  auto sample_at = [&](int64_t it, std::vector<Element>& out) -> const std::vector<Element>& {
    const auto first = samples.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(it) * size);
    out.assign(first, first + static_cast<std::ptrdiff_t>(size));
    return out;
  };

  std::vector<SampleScore> scores(static_cast<size_t>(iterations));
  tirn::ParallelFor(iterations, SamplesPerTask(data.size()), [&](int64_t begin, int64_t end) {
    const std::unique_ptr<IRANSACModel> fitter = model.Clone();
    std::vector<Element> task_sample;
    // The task's largest consensus so far: a later sample of the task that cannot reach it cannot
    // be chosen either, since the choice below takes the first of the largest in sample order.
    size_t task_best = 0;
    for (int64_t it = begin; it < end; ++it) {
      SampleScore& score = scores[static_cast<size_t>(it)];
      score.fitted = KindOps<Element>::Fit(*fitter, sample_at(it, task_sample));
      if (!score.fitted) continue;
      score.error = Consensus<Element>(*fitter, data, task_best, nullptr, &score.inliers);
      score.beaten = score.inliers < task_best;
      task_best = std::max(task_best, score.inliers);
    }
  });

  int64_t best_index = -1;
  int64_t last_fitted = -1;
  size_t best_inliers = 0;
  BestConsensus<Element> best;
  for (int64_t it = 0; it < iterations; ++it) {
    const SampleScore& score = scores[static_cast<size_t>(it)];
    if (!score.fitted) continue;
    last_fitted = it;
    if (score.beaten) continue;
    if (score.inliers > best_inliers ||
        (score.inliers == best_inliers && best.error > score.error)) {
      best_index = it;
      best_inliers = score.inliers;
      best.error = score.error;
    }
  }
  if (best_index >= 0) {
    std::unique_ptr<IRANSACModel> at_best = model.Clone();
    KindOps<Element>::Fit(*at_best, sample_at(best_index, sample));
    size_t count = 0;
    Consensus(*at_best, data, 0, &best.data, &count);
    if (clone_at_best) best.result = at_best->Clone();
  }
  // The prototype as the last fitted sample left it.
  if (last_fitted >= 0) KindOps<Element>::Fit(model, sample_at(last_fitted, sample));
  return best;
}

// One run over one kind of data: the best consensus over the samples, then the returned model
// fitted to it.
template <class Element>
std::unique_ptr<IRANSACModel> Run(IRANSACModel& model, const std::vector<Element>& data,
                                  int32_t sample_size, int32_t iterations,
                                  tirn::RandomSource& random, bool clone_at_best) {
  RequireEnoughData(data, sample_size);
  BestConsensus<Element> best =
      FitOnPool<Element>(model, data.size(), sample_size, iterations)
          ? FitSamplesOnPool(model, data, sample_size, iterations, random, clone_at_best)
          : FitSamplesInTurn(model, data, sample_size, iterations, random, clone_at_best);
  // No sample fitted: every kind returns a clone fitted to the empty list.
  std::unique_ptr<IRANSACModel> result = std::move(best.result);
  if (!result) result = model.Clone();
  KindOps<Element>::Fit(*result, best.data);
  const double count = static_cast<double>(best.data.size());
  result->SetInliers(std::move(best.data));
  result->mean_residual = best.error / count;
  return result;
}

}  // namespace

std::unique_ptr<IRANSACModel> CRANSAC::RunOnFeatures(IRANSACModel& model, const FeatureList& data) {
  return Run(model, data, sample_size, iteration_count, tirn::ProcessRandom(), true);
}

std::unique_ptr<IRANSACModel> CRANSAC::RunOnMatches(IRANSACModel& model, const MatchList& data) {
  return Run(model, data, sample_size, iteration_count, tirn::ProcessRandom(), false);
}

std::unique_ptr<IRANSACModel> CRANSAC::RunOnCorrespondences(IRANSACModel& model,
                                                            const CorrespondenceList& data) {
  return Run(model, data, sample_size, iteration_count, tirn::ProcessRandom(), false);
}

void CRANSAC::RunCollectAll(std::vector<std::unique_ptr<IRANSACModel>>& out, IRANSACModel& model,
                            const MatchList& data, uint32_t min_consensus) {
  tirn::RandomSource& random = tirn::ProcessRandom();
  random.Seed(static_cast<uint32_t>(std::time(nullptr)));
  if (data.size() < static_cast<uint32_t>(sample_size)) {
    tirn::PrintText("List of data is smaller than minimum fit requires.");
    throw InsufficientPointsException();
  }
  const auto n = static_cast<uint32_t>(data.size());
  MatchList sample;
  MatchList consensus;
  for (int32_t it = 0; it < iteration_count; ++it) {
    sample.clear();
    for (int32_t k = 0; k < sample_size && n > 0; ++k) {
      // (n r) / 32767 gives n when r is 32767: that draw takes the last datum.
      const uint64_t r = static_cast<uint64_t>(random.Next());
      const auto i = static_cast<uint32_t>(std::min<uint64_t>(n * r / 32767u, n - 1));
      const FeatureCorrespondence& d = data[i];
      const bool present = std::any_of(sample.begin(), sample.end(), [&](const auto& s) {
        return s.first == d.first && s.second == d.second;
      });
      if (!present) sample.push_back(d);  // a repeat is skipped, not redrawn
    }
    if (!model.FitMatches(sample)) continue;
    consensus.clear();
    double error = 0.0;
    for (const FeatureCorrespondence& d : data) {
      const double residual = model.MatchResidual(&d);
      if (model.IsInlier(residual)) {
        consensus.push_back(d);
        error += residual;
      }
    }
    if (consensus.size() < min_consensus) continue;
    std::unique_ptr<IRANSACModel> candidate = model.Clone();
    if (!candidate->FitMatches(consensus)) continue;
    candidate->mean_residual = error / static_cast<double>(consensus.size());
    candidate->SetInliers(consensus);
    out.push_back(std::move(candidate));
  }
}
