// Robust model fitting by random sampling over features, feature pairs or 2D-3D correspondences.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "estimation/feature_point.h"
#include "estimation/insufficient_points.h"

// One 2D-3D correspondence: image x, y and world X, Y, Z.
struct ProjectionCorrespondence {
  double x = 0, y = 0;
  double X = 0, Y = 0, Z = 0;
};

namespace tirn {

// The three kinds of data a run works on. Features and correspondences are referenced, not owned;
// a match is a record of two feature pointers.
using FeatureList = std::vector<FeaturePoint*>;
using MatchList = std::vector<FeatureCorrespondence>;
using CorrespondenceList = std::vector<ProjectionCorrespondence*>;

enum InlierKind : int32_t { kFeatureInliers = 0, kMatchInliers = 1, kCorrespondenceInliers = 2 };

}  // namespace tirn

// A model that RANSAC can fit to minimal samples and score datum by datum.
class IRANSACModel {
 public:
  IRANSACModel() = default;
  virtual ~IRANSACModel() = default;

  // A new model of the same class with the same settings; no inlier list.
  virtual std::unique_ptr<IRANSACModel> Clone() const = 0;
  virtual bool FitCorrespondences(const tirn::CorrespondenceList& data) { return false; }
  virtual bool FitFeatures(const tirn::FeatureList& data) = 0;
  virtual bool FitMatches(const tirn::MatchList& data) = 0;
  virtual double CorrespondenceResidual(const ProjectionCorrespondence* datum) const { return 0.0; }
  virtual double FeatureResidual(const FeaturePoint* datum) const = 0;
  virtual double MatchResidual(const FeatureCorrespondence* datum) const = 0;
  virtual bool IsInlier(double residual) const = 0;
  // True when a fit of `count` data of the given kind sets the whole fitted state from those data
  // and the settings alone, or fails and leaves it unchanged: no fit reads what an earlier fit
  // left. A run may then fit its samples on clones, several at once (fits on separate clones must
  // not share anything they write), with the same results.
  virtual bool FitIgnoresEarlierFits(tirn::InlierKind kind, size_t count) const { return false; }

  // The inlier list a run attached to the model it returned; null when there is none or when it
  // holds another kind of data.
  const tirn::FeatureList* InlierFeatures() const { return std::get_if<tirn::FeatureList>(&inliers_); }
  const tirn::MatchList* InlierMatches() const { return std::get_if<tirn::MatchList>(&inliers_); }
  const tirn::CorrespondenceList* InlierCorrespondences() const {
    return std::get_if<tirn::CorrespondenceList>(&inliers_);
  }
  bool HasInlierList() const { return !std::holds_alternative<std::monostate>(inliers_); }

  // Takes the list over and sets the inlier kind to match it.
  void SetInliers(tirn::FeatureList list);
  void SetInliers(tirn::MatchList list);
  void SetInliers(tirn::CorrespondenceList list);

  // Written by a run into the model it returns: the inliers' residual sum over their count.
  double mean_residual = 0.0;
  int32_t inlier_kind = tirn::kFeatureInliers;

 protected:
  // A clone starts as a new model does: kind 0, no inlier list.
  IRANSACModel(const IRANSACModel&) : IRANSACModel() {}
  IRANSACModel& operator=(const IRANSACModel&) = delete;

 private:
  std::variant<std::monostate, tirn::FeatureList, tirn::MatchList, tirn::CorrespondenceList>
      inliers_;
};

// Runs RANSAC with a fixed sample size and iteration count. The model passed in is the prototype
// and is changed by a run: it ends as fitting every sample on it in turn leaves it. Where the model
// allows it (see FitIgnoresEarlierFits) and the run is long enough, the samples are fitted on
// clones spread over the worker threads (base/parallel_for.h) and the prototype is fitted to the
// last sample that fitted; results, the prototype and the generator's state are the same for any
// thread count.
class CRANSAC {
 public:
  CRANSAC() = default;
  virtual ~CRANSAC() = default;

  // Each returns a new model fitted to the best consensus set, owning that set as its inlier list.
  // Fewer data than the sample size (or fewer distinct data, which could never fill a sample):
  // prints "List of data is smaller than minimum fit requires." and throws
  // InsufficientPointsException, leaving the data and the prototype untouched.
  std::unique_ptr<IRANSACModel> RunOnFeatures(IRANSACModel& model, const tirn::FeatureList& data);
  std::unique_ptr<IRANSACModel> RunOnMatches(IRANSACModel& model, const tirn::MatchList& data);
  std::unique_ptr<IRANSACModel> RunOnCorrespondences(IRANSACModel& model,
                                                     const tirn::CorrespondenceList& data);

  // Reseeds the generator from the clock, then appends one model for every sample whose consensus
  // reaches `min_consensus` and whose consensus can be fitted.
  void RunCollectAll(std::vector<std::unique_ptr<IRANSACModel>>& out, IRANSACModel& model,
                     const tirn::MatchList& data, uint32_t min_consensus);

  // Samples are drawn from the process-wide generator (tirn::ProcessRandom), never reseeded by the
  // three main runs, so consecutive runs continue one sequence.
  int32_t sample_size = 0;
  int32_t iteration_count = 0;
};

