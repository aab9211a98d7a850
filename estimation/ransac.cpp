// Robust model fitting by random sampling over features, feature pairs or 2D-3D correspondences.
#include "estimation/ransac.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>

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
  static bool Fit(IRANSACModel& m, const FeatureList& l) { return m.FitFeatures(l); }
  static double Residual(const IRANSACModel& m, FeaturePoint* const& d) {
    return m.FeatureResidual(d);
  }
  static std::pair<const void*, const void*> Key(FeaturePoint* const& d) { return {d, nullptr}; }
};

template <>
struct KindOps<FeatureCorrespondence> {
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

// One run over one kind of data. For features a clone is taken whenever a better consensus is
// found, so the returned model starts from the best sample's fit; for the other kinds the clone
// is taken after the last sample.
template <class Element>
std::unique_ptr<IRANSACModel> Run(IRANSACModel& model, const std::vector<Element>& data,
                                  int32_t sample_size, int32_t iterations,
                                  tirn::RandomSource& random, bool clone_at_best) {
  using Ops = KindOps<Element>;
  RequireEnoughData(data, sample_size);

  std::vector<Element> best;
  double best_error = 1e100;
  std::unique_ptr<IRANSACModel> result;
  std::vector<Element> sample;
  std::vector<Element> consensus;
  for (int32_t it = 0; it < iterations; ++it) {
    DrawSample(data, sample_size, random, sample);
    if (!Ops::Fit(model, sample)) continue;
    consensus.clear();
    double error = 0.0;
    for (const Element& d : data) {
      const double residual = Ops::Residual(model, d);
      if (model.IsInlier(residual)) {
        consensus.push_back(d);
        error += residual;
      }
    }
    bool better = false;
    if (consensus.size() > best.size()) {
      better = true;
    } else if (consensus.size() == best.size() && best_error > error) {
      better = true;  // a tie in count goes to the strictly smaller residual sum
    }
    if (better) {
      best.swap(consensus);
      best_error = error;
      if (clone_at_best) result = model.Clone();
    }
  }
  // No sample fitted: every kind returns a clone fitted to the empty list.
  if (!result) result = model.Clone();
  Ops::Fit(*result, best);
  const double count = static_cast<double>(best.size());
  result->SetInliers(std::move(best));
  result->mean_residual = best_error / count;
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
