// The steps of tirn-solve-bench: one declaration and one table line per step.
#include "support/solve_bench.h"

namespace tirn::kit {

// solve_bench_foundations.cpp
bool RunTriangulateStep(const SolveBenchOptions&, SolveBenchResult*, std::string*);
// Starts from no pose guess, whereas resect-focal is handed the previous frame's pose.
bool RunResectStep(const SolveBenchOptions&, SolveBenchResult*, std::string*);
// solve_bench_focal.cpp
bool RunResectFocalStep(const SolveBenchOptions&, SolveBenchResult*, std::string*);
// Each pose is refitted to its disturbed focal length before the smoothing pass, so the pass
// starts from poses that match the focal lengths it is given.
bool RunSmoothFocalStep(const SolveBenchOptions&, SolveBenchResult*, std::string*);
// solve_bench_rotation.cpp
bool RunRotationFrameStep(const SolveBenchOptions&, SolveBenchResult*, std::string*);
// solve_bench_bundle.cpp
bool RunBundleAdjustStep(const SolveBenchOptions&, SolveBenchResult*, std::string*);
// Only a key is disturbed here, while the ba step perturbs its whole start.
bool RunHierarchyStep(const SolveBenchOptions&, SolveBenchResult*, std::string*);
// The starting triple is true, so the errors it reports build up while further keys are added.
bool RunGrowStep(const SolveBenchOptions&, SolveBenchResult*, std::string*);
// solve_bench_projective.cpp
bool RunProjectiveAdjustStep(const SolveBenchOptions&, SolveBenchResult*, std::string*);
// By default a projective adjustment comes before the calibration; --exact skips it and uses exact
// cameras, which leaves the calibration alone to be judged.
bool RunSelfCalibrationStep(const SolveBenchOptions&, SolveBenchResult*, std::string*);
bool RunTripleScoreStep(const SolveBenchOptions&, SolveBenchResult*, std::string*);
// solve_bench_rotation_ba.cpp
bool RunHomographyAdjustStep(const SolveBenchOptions&, SolveBenchResult*, std::string*);
// --model selects the adjustment function, the starting focal error and the number of unknowns
// behind the noise floor. Five keys and 100 tracks with a constant focal length count 3 * 4 + 2 *
// 100 + 1 = 213 unknowns; the variable model has one focal length per key and counts 217.
bool RunRotationAdjustStep(const SolveBenchOptions&, SolveBenchResult*, std::string*);
// The keys are spread over at most the first seven frames, so a larger --keys is refused. With
// --model known the focal factor is still checked for being positive but is not applied, since
// that model starts from the true focal length.
bool RunRotationSelfCalibrationStep(const SolveBenchOptions&, SolveBenchResult*, std::string*);
// solve_bench_position.cpp
bool RunPositionConstantStep(const SolveBenchOptions&, SolveBenchResult*, std::string*);

// solve_bench_rotate_solve.cpp
bool RunRotateSolveStep(const SolveBenchOptions&, SolveBenchResult*, std::string*);

// solve_bench_freemove.cpp
bool RunFreeMoveStep(const SolveBenchOptions&, SolveBenchResult*, std::string*);
// solve_bench_zoom_solve.cpp
bool RunZoomSolveStep(const SolveBenchOptions&, SolveBenchResult*, std::string*);

// Each entry holds, in this order, the step's name, its help text, the names of the options it
// takes beyond the shared ones, and the function that runs it. The list of option names has to
// agree with what the function reads: rotate-solve lists model, focal-ramp and full-adjust, the
// three that RunRotateSolveStep looks up. In the rotating-camera and zoom steps, a false return
// means that the options or the scene could not be used and the error string says why, while a
// solve that fails returns true with success unset and a message in the result.
const std::vector<SolveBenchStep>& SolveBenchSteps() {
  // Built on the first call and kept until the program ends, so the table does not depend on the
  // order in which other files' statics are initialized, and references to its entries stay valid.
  // A new step needs both a declaration above, with this exact signature, and an entry here.
  static const std::vector<SolveBenchStep> steps = {
      {"triangulate", "every track from the true cameras (TriangulateTrack)", {"threshold"},
       RunTriangulateStep},
      {"resect", "one frame from the true points, from scratch (ResectFrame)", {"threshold"},
       RunResectStep},
      {"resect-focal",
       "one frame from the true points with its focal length --focal-factor K times too short and "
       "the previous frame's pose as the guess (ResectFrameWithFocal)",
       {"focal-factor", "threshold"}, RunResectFocalStep},
      {"smooth-focal",
       "every focal length --jitter J off (relative) with its pose refitted, then the smoothing "
       "pass over the sequence (SmoothFramePosesFocalVariable; preset zoom-sine suits it)",
       {"jitter"}, RunSmoothFocalStep},
      {"rotation-frame",
       "one frame of a rotation-only preset from the identity (SolveFrameRotation; with "
       "--focal-factor K the focal scale starts K times off and SolveFrameRotationFocal runs)",
       {"focal-factor"}, RunRotationFrameStep},
      {"ba", "global adjustment of every frame from a perturbed start (GlobalBundleAdjustFocal...)",
       {"model", "iterations", "tracks"}, RunBundleAdjustStep},
      {"hier", "one hierarchical pass from a key turned 2 deg and moved 5% (HierarchyBundleAdjust...)",
       {"iterations", "tracks"}, RunHierarchyStep},
      {"grow", "key frames added one at a time to a true triple (AddKeyFrameFocal...)",
       {"keys", "model", "tracks"}, RunGrowStep},
      {"projective-ba",
       "global projective adjustment of every frame from cameras times G, scaled and perturbed "
       "1% (ProjectiveGlobalBundleAdjust)",
       {"iterations", "tracks"}, RunProjectiveAdjustStep},
      {"selfcal-free",
       "metric upgrade of a projective reconstruction of --keys keys (Calibrate; --exact: exact "
       "cameras, no projective adjustment first)",
       {"keys", "tracks", "exact"}, RunSelfCalibrationStep},
      {"triple-score", "calibration score of a key-frame triple (CalibrateTriple; --exact)",
       {"spacing", "tracks", "exact"}, RunTripleScoreStep},
      {"freemove", "the whole free-move solve from the kit's tracks, key frames by track linking",
       {"known", "start-focal", "selection", "full-adjust"}, RunFreeMoveStep},
      {"zoom-solve",
       "the free-move solve with a focal length per frame from the kit's tracks and the default "
       "focal length (presets zoom-ramp and zoom-sine suit it)",
       {"selection", "smooth", "full-adjust", "start-focal"}, RunZoomSolveStep},
      {"homography-ba",
       "homography adjustment of a rotating camera's keys from a disturbed start "
       "(HomographyBundleAdjust)",
       {"keys", "iterations"}, RunHomographyAdjustStep},
      {"rotation-ba",
       "global rotation adjustment of a rotating camera's keys from a disturbed start "
       "(RotationGlobalBundleAdjustFocal...)",
       {"keys", "iterations", "model"}, RunRotationAdjustStep},
      {"selfcal-rot",
       "self-calibration of a rotating camera's first keys from fitted homographies "
       "(SelfCalibration_Rotation)",
       {"keys", "model", "focal-factor"}, RunRotationSelfCalibrationStep},
      {"position-constant",
       "a rotation-only preset solved from known manual points (TrackPositionConstantCamera; the "
       "rotating-camera solve in it is exact unless --rotating-solve 1)",
       {"known", "rotating-solve"}, RunPositionConstantStep},
      {"rotate-solve",
       "the whole rotating-camera solve of a rotation-only preset, key frames by track linking "
       "(TrackRotateCamera; --model known|constant|variable, --focal-ramp R for a zoom)",
       {"model", "focal-ramp", "full-adjust"}, RunRotateSolveStep},
  };
  return steps;
}

}  // namespace tirn::kit
