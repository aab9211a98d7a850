// Straight camera path adjustment: the focal-known key-frame adjustment with line terms.
#include "bundle/straight_path_adjustment.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

#include "bundle/adjustment_steps.h"
#include "bundle/bundle_problem.h"
#include "bundle/bundle_tunables.h"
#include "bundle/global_adjustment.h"
#include "bundle/residuals_camera_line.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"
#include "pose/reprojection_outliers.h"

namespace tirn {

namespace {

// Below this a line's length counts as zero when its terms are weighted.
constexpr double kStraightPathMinLength = 1e-10;

// The longer the line, the smaller the weight: 10 over a length of 4 gives 2.5. A length of 0 is
// raised to 1e-10 first, so coinciding centres give a huge but finite weight instead of a division
// by zero.
double StraightPathLineWeight(double weight, double length) {
  return weight / std::max(length, kStraightPathMinLength);
}

// Finds the foot of the perpendicular from g and measures to it. With s = (0,0,0), h = (4,0,0) and
// g = (1,2,0) the parameter is 4 / 16 = 0.25, the foot (1,0,0) and the distance 2. When s and h
// coincide the parameter is 0, so the result is the distance to s.
double DistanceFromLine(const Vec3& g, const Vec3& s, const Vec3& h) {
  return (s + LineParameterOfProjection(g, s, h) * (h - s) - g).norm();
}

// Appends line terms and their line parameters to a focal-known key-frame problem. Positions are
// list positions; only positions 1 .. n-1 have camera variables.
class StraightLineTerms {
 public:
  // Holds the problem by reference and appends straight into its terms and values, so the problem
  // must outlive this object.
  StraightLineTerms(StructureMotion* model, MetricBundleProblem& problem)
      : model_(model), problem_(problem) {}

  size_t key_count() const { return problem_.frames().size(); }
  // Reads the model, not the solver's vector: the centre is the starting one until the cameras are
  // written back and the adjusted one afterwards. StraightenKeyFrames relies on both.
  Vec3 Centre(size_t position) const {
    return model_->GetFrame(problem_.frames()[position])->GetCameraCenter();
  }
  double Length(size_t a, size_t b) const { return (Centre(a) - Centre(b)).norm(); }

  // Camera a on the line through cameras b and c; s starts at a's projection on the line
  // through the centres of positions `from` and `to`.
  void AddThroughCameras(size_t a, size_t b, size_t c, double weight, size_t from, size_t to) {
    // Index layout: 0 to 5 camera a, 6 to 11 camera b, 12 to 17 camera c, 18 the line parameter.
    int list[19];
    FillCamera(list, a);
    FillCamera(list + 6, b);
    FillCamera(list + 12, c);
    // This is the slot that AddLineParameter fills below, so nothing else may be pushed to values
    // in between. With 40 values present the index is 40 and the parameter lands there. The X, Y
    // and Z terms share it, so they all refer to one point on the line.
    list[18] = static_cast<int>(problem_.values.size());
    auto set = [weight](auto* term) { term->SetWeight(weight); };
    Append<CameraPosLineConstraintExpressX2>(list, set);
    Append<CameraPosLineConstraintExpressY2>(list, set);
    Append<CameraPosLineConstraintExpressZ2>(list, set);
    AddLineParameter(a, from, to);
  }

  // Camera a on the line from the first key's centre (fixed) through camera b.
  void AddFromFirstKey(size_t a, size_t b, double weight, size_t from, size_t to) {
    // Only two cameras are listed: the first key has no camera variables, so its centre enters as
    // a constant anchor and the line parameter moves to index 12.
    int list[13];
    FillCamera(list, a);
    FillCamera(list + 6, b);
    list[12] = static_cast<int>(problem_.values.size());
    const Vec3 anchor = Centre(0);
    auto set = [&anchor, weight](auto* term) { term->SetAnchorAndWeight(anchor, weight); };
    Append<CameraPosLineConstraintExpressX>(list, set);
    Append<CameraPosLineConstraintExpressY>(list, set);
    Append<CameraPosLineConstraintExpressZ>(list, set);
    AddLineParameter(a, from, to);
  }

 private:
  // Lists six consecutive variable indices, so a block starting at 30 gives 30 to 35. The position
  // must be at least 1.
  void FillCamera(int* list, size_t position) const {
    const int block = GlobalCameraBlock(FocalModel::kKnown, position);
    for (int q = 0; q < 6; ++q) list[q] = block + q;
  }
  template <class Term, class SetLine>
  void Append(const int* list, const SetLine& set_line) {
    auto* term = new Term;
    term->SetIndices(list);
    set_line(term);
    problem_.terms.push_back(term);
  }
  // The start value is 0 at `from` and 1 at `to`: a centre projecting 3 along a line of length 12
  // starts at 0.25. Exactly one value is pushed, matching the index the callers have already
  // stored in their terms.
  void AddLineParameter(size_t a, size_t from, size_t to) {
    const Vec3 g = Centre(a), s = Centre(from), h = Centre(to);
    const double s0 = LineParameterOfProjection(g, s, h);
    std::printf("length:%f\t", (s + s0 * (h - s) - g).norm());
    problem_.values.push_back(s0);
  }

  StructureMotion* model_;
  MetricBundleProblem& problem_;
};

// What differs between the variants. The callback runs inside StraightenKeyFrames, before that
// returns, so it may capture the caller's locals by reference. It must be set, since calling an
// empty std::function throws.
struct StraighteningRun {
  const char* name = "";
  size_t minimum_keys = 1;
  std::function<void(StraightLineTerms&)> add_lines;
  bool print_chord_distances = false;
  bool restore = false;
};

// Shared body of the three variants: check the list, build the global problem, let the variant add
// its lines, solve, write back, then mark outliers. The refusals come before anything touches the
// model.
double StraightenKeyFrames(StructureMotion* model, const std::vector<int32_t>& keys,
                           const StraighteningRun& run, int32_t iterations) {
  constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();
  if (keys.size() < run.minimum_keys) {
    std::printf("%s needs at least %d key frames, the list has %d; nothing is changed.\n",
                run.name, static_cast<int>(run.minimum_keys), static_cast<int>(keys.size()));
    return kNotANumber;
  }
  if (!AdjustmentFramesExist(*model, keys, run.name)) return kNotANumber;

  MetricBundleProblem problem(model, keys);
  BuildGlobalProblem(model, FocalModel::kKnown, problem);
  StraightLineTerms lines(model, problem);
  run.add_lines(lines);
  // Taken after add_lines so that the start vector also holds the line parameters appended there.
  VecX x = problem.Parameters();

  const int count = problem.ObservationCount();
  // The first key's focal length in pixels serves as the scale of the error figures; its sign is
  // dropped.
  const double unit = std::fabs(model->GetFrame(keys[0])->GetIntrinsicMatrix()(0, 0));
  std::printf("BA:focal known!\n");
  bool solved = false;
  const double result =
      SolveWithErrorFigures(problem.terms, x, count, unit, iterations, &solved);
  // Without any term the figures are not numbers and the model stays as it was.
  if (!solved) return result;

  WriteBackTrackPoints(model, x, problem.variables);
  problem.WriteBackCameras(x);
  if (run.print_chord_distances) {
    // Runs after the write-back, so Centre yields adjusted positions. With one or two keys there
    // is no inner key and nothing is printed.
    const size_t last = keys.size() - 1;
    for (size_t k = 1; k + 1 < keys.size(); ++k)
      std::printf("%f\t", DistanceFromLine(lines.Centre(k), lines.Centre(0), lines.Centre(last)));
  }
  problem.ReleaseTerms();

  // Marking needs the adjusted cameras and points, so it follows the write-back. The returned
  // result is still the solve's own and does not reflect marking or restoring.
  const std::vector<VideoFrame*> marked =
      MarkListedFrameOutliers(model, keys, BundleTunables().BundleOutlierFactor);
  if (run.restore) RestoreOutlierTracks(marked, keys, 3.0, 10.0);
  return result;
}

// Inner key k on the chord from the first key's centre through the last key.
void AddChordTerm(StraightLineTerms& lines, size_t k, double weight_per_length) {
  // Needs a non-empty list, or the subtraction wraps around; both callers' loops ensure it.
  const size_t last = lines.key_count() - 1;
  lines.AddFromFirstKey(k, last, StraightPathLineWeight(weight_per_length, lines.Length(last, 0)),
                        0, last);
}

}  // namespace

double LineParameterOfProjection(const Vec3& g, const Vec3& s, const Vec3& h) {
  // Not clamped: 0 is s, 1 is h, and points beyond either end give values below 0 or above 1.
  const double squared_length = (h - s).squaredNorm();
  if (squared_length < 1e-20) return 0.0;
  return (g - s).dot(h - s) / squared_length;
}

}  // namespace tirn

double StraightenCameraPath(StructureMotion* model, const std::vector<int32_t>& keys,
                            int32_t start_frame, int32_t end_frame, double weight,
                            int32_t iterations) {
  tirn::StraighteningRun run;
  run.name = "Straighten Camera Path";
  run.minimum_keys = 2;
  run.add_lines = [&](tirn::StraightLineTerms& lines) {
    int32_t i = 0;
    int32_t j = 0;
    FindNearestFrameIndices(keys, start_frame, end_frame, i, j);
    // The first key is fixed: the range starts at the second at the earliest.
    if (i == 0) i = 1;
    std::printf("Keyframe Index Range: %d,%d\n", i, j);
    const auto first = static_cast<size_t>(i), last = static_cast<size_t>(j);
    // The length runs from the first key of the whole list, not from the start of the range.
    const double line_weight = tirn::StraightPathLineWeight(weight, lines.Length(last, 0));
    // If the end position is not beyond the start, for example both 1, no line term is added and
    // the run is the plain adjustment.
    for (size_t k = first; k < last; ++k)
      lines.AddThroughCameras(k, first, last, line_weight, first, last);
  };
  return tirn::StraightenKeyFrames(model, keys, run, iterations);
}

double StraightenCameraPathEndToEnd(StructureMotion* model, const std::vector<int32_t>& keys,
                                    bool restore, int32_t iterations) {
  tirn::StraighteningRun run;
  run.name = "Straighten Camera Path End To End";
  run.minimum_keys = 1;
  run.add_lines = [](tirn::StraightLineTerms& lines) {
    for (size_t k = 1; k + 1 < lines.key_count(); ++k) tirn::AddChordTerm(lines, k, 1.0);
  };
  run.print_chord_distances = true;
  run.restore = restore;
  return tirn::StraightenKeyFrames(model, keys, run, iterations);
}

double StraightenCameraPathNeighbours(StructureMotion* model, const std::vector<int32_t>& keys,
                                      bool restore, int32_t iterations) {
  tirn::StraighteningRun run;
  run.name = "Straighten Camera Path Neighbours";
  // Guarantees that position 2 exists when the second key is tied to it below.
  run.minimum_keys = 3;
  run.add_lines = [](tirn::StraightLineTerms& lines) {
    const size_t n = lines.key_count();
    const double weight = tirn::StraightPathLineWeight(10.0, lines.Length(n - 1, 0));
    // Every inner key gets two ties, each with its own line parameter. For a chord of length 5 the
    // weights are 0.04 to the chord and 2 to the neighbours' line, so local straightness
    // dominates.
    for (size_t k = 1; k + 1 < n; ++k) {
      tirn::AddChordTerm(lines, k, 0.2);
      // The neighbour before position 1 is the fixed first key, which has no variables to index,
      // hence the anchored form. With just three keys this line is the chord itself.
      if (k == 1) {
        lines.AddFromFirstKey(1, 2, weight, 0, 2);
      } else {
        lines.AddThroughCameras(k, k - 1, k + 1, weight, 1, n - 1);
      }
    }
  };
  run.restore = restore;
  return tirn::StraightenKeyFrames(model, keys, run, iterations);
}
