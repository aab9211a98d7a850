// Tests of the camera-path smoothing: jitter removed from a synthetic path while the path itself
// is kept, the passes' edge cases, the angle unwrapping and the sparse least-squares solve.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "advanced/camera_path_residuals.h"
#include "advanced/camera_stabilization.h"
#include "advanced/equation_solver_sparse.h"
#include "base/math_types.h"
#include "model/camera_frame.h"
#include "model/camera_motion.h"
#include "support/capture_output.h"
#include "support/pinhole_camera.h"

namespace {

using tirn::Mat3;
using tirn::Vec3;
using tirn::test::CaptureStdout;

// A camera per frame given by its camera-to-world rotation, centre and focal length.
struct PathSample {
  Mat3 rotation;
  Vec3 centre;
  double focal;
};

// Both forms of the pose come from the same sample: the inverse pose holds R and c (camera to
// world), the pose holds R^T and -R^T c (world to camera). They must stay consistent, or one frame
// would describe two different cameras.
std::unique_ptr<CameraMotion> ModelOfPath(const std::vector<PathSample>& path) {
  auto model = std::make_unique<CameraMotion>();
  model->CreateFrames(static_cast<int32_t>(path.size()));
  for (size_t i = 0; i < path.size(); ++i) {
    VideoFrame* frame = model->GetFrame(static_cast<int32_t>(i));
    Mat3 k;
    k << path[i].focal, 0, 320, 0, path[i].focal, 180, 0, 0, 1;
    frame->SetIntrinsicMatrix(k);
    frame->SetInversePose(path[i].rotation, path[i].centre);
    frame->SetPose(path[i].rotation.transpose(), -path[i].rotation.transpose() * path[i].centre);
  }
  return model;
}

// The cast is unchecked, so it relies on CreateFrames having made CameraFrame objects.
CameraFrame* PathFrame(CameraMotion& model, int i) {
  return static_cast<CameraFrame*>(model.GetFrame(i));
}

// The weights go in the order rotation, zoom, translation. The captured step output is dropped to
// keep it out of the test log.
void Stabilize(CameraMotion& model, double rw, double zw, double tw) {
  CaptureStdout([&] { C3DCameraStabilization::Stabilize(model, rw, zw, tw); });
}

// A slow orbit with a slow zoom: what a hand-held shot is meant to be.
PathSample SmoothPath(int i, int n) {
  // s runs from 0 at the first frame to 1 at the last, so n must be at least 2.
  const double s = static_cast<double>(i) / (n - 1);
  const double heading = -0.6 + 1.2 * s;
  // An arc of radius 9 over 1.2 rad, from -0.6 to 0.6, which is about 10.8 units long, with a rise
  // of 0.3.
  const Vec3 centre(9.0 * std::sin(heading), 2.0 + 0.3 * s, 9.0 * std::cos(heading));
  const Mat3 rotation = tirn::RotationFromEulerZYX(0.05 * std::sin(3.0 * s), heading + M_PI, 0.02);
  return {rotation, centre, 800.0 * (1.0 + 0.2 * s)};
}

// a^T b is the identity when the two rotations agree, so its rotation angle is the error, whatever
// the axis.
double RotationErrorRad(const Mat3& a, const Mat3& b) {
  return tirn::kit::RotationAngleDeg(a.transpose() * b) * M_PI / 180.0;
}

// The jitter of a path: its second differences (frame-to-frame changes of velocity) less those
// of the intended path, as a root mean square.
template <typename Value>
double Jitter(int n, const Value& value, const Value& intended) {
  // A deviation that is constant or linear in i cancels out: offsets of 1, 2, 3 give 1 + 3 - 2 * 2
  // = 0. A low result therefore does not show that the path stayed in place, and callers have to
  // check drift separately.
  double sum = 0.0;
  for (int i = 1; i + 1 < n; ++i) sum += (value(i - 1) + value(i + 1) - 2.0 * value(i) -
                                          (intended(i - 1) + intended(i + 1) - 2.0 * intended(i)))
                                             .squaredNorm();
  // The sum has n - 2 terms, one for each frame with two neighbours, so n must be at least 3.
  return std::sqrt(sum / (n - 2));
}

TEST(CameraStabilization, RemovesHandShakeAndKeepsTheIntendedPath) {
  const int n = 200;
  // A fixed seed repeats the same shake on each run with a given standard library, so the limits
  // below do not pass or fail by chance.
  std::mt19937 random(5);
  // 0.004 rad is about 0.23 degrees about each axis.
  std::normal_distribution<double> shake_rad(0.0, 0.004);
  std::normal_distribution<double> shake_pos(0.0, 0.02);
  std::vector<PathSample> smooth(n), shaky(n);
  for (int i = 0; i < n; ++i) {
    smooth[i] = SmoothPath(i, n);
    shaky[i] = smooth[i];
    // Multiplied on the right of a camera-to-world rotation, the shake turns the camera about its
    // own axes. The compiler chooses the order in which the three draws are evaluated, so which
    // axis gets which draw can differ between builds.
    shaky[i].rotation = smooth[i].rotation *
                        tirn::RotationFromEulerZYX(shake_rad(random), shake_rad(random), shake_rad(random));
    shaky[i].centre += Vec3(shake_pos(random), shake_pos(random), shake_pos(random));
  }
  auto model = ModelOfPath(shaky);
  Stabilize(*model, 100.0, 100.0, 100.0);

  using Series = std::function<Vec3(int)>;
  // Rotations as small angle vectors from the intended rotation of a fixed frame of reference.
  auto angles = [&](const std::function<Mat3(int)>& rotation) -> Series {
    // The rotation function is captured by value because the parameter refers to a temporary that
    // is gone once angles returns. The other captures are locals of the test and outlive the
    // series.
    return [&, rotation](int i) {
      // The reference is the middle frame, so the heading reaches only about 0.6 rad to either
      // side. That is far below pi, where the axis of an angle-axis would flip and fake a jump in
      // the series.
      const Eigen::AngleAxisd turn(smooth[n / 2].rotation.transpose() * rotation(i));
      return Vec3(turn.angle() * turn.axis());
    };
  };
  const Series intended_angles = angles([&](int i) { return smooth[i].rotation; });
  const Series shaky_angles = angles([&](int i) { return shaky[i].rotation; });
  const Series reference_angles = angles(
      [&](int i) { return Mat3(PathFrame(*model, i)->reference_camera.block<3, 3>(0, 0)); });
  // Written as a Series, not auto: Jitter deduces one type for both of its functions, and two
  // lambdas have different types.
  const Series intended_centres = [&](int i) { return smooth[i].centre; };
  const Series shaky_centres = [&](int i) { return shaky[i].centre; };
  const Series reference_centres = [&](int i) {
    return Vec3(PathFrame(*model, i)->reference_camera.block<3, 1>(0, 3));
  };
  EXPECT_LT(Jitter(n, reference_angles, intended_angles), 0.2 * Jitter(n, shaky_angles, intended_angles))
      << "rotation jitter down by 80 %";
  EXPECT_LT(Jitter(n, reference_centres, intended_centres),
            0.2 * Jitter(n, shaky_centres, intended_centres))
      << "position jitter down by 80 %";

  // The worst frame counts, not the average, so a single bad frame, for instance at an end of the
  // path, is enough to fail.
  double length = 0.0, worst_centre = 0.0, worst_turn = 0.0, worst_focal = 0.0;
  for (int i = 0; i < n; ++i) {
    // The length is that of the intended path, about 10.8, which puts the limit on the centre
    // error near 0.11.
    if (i > 0) length += (smooth[i].centre - smooth[i - 1].centre).norm();
    worst_centre = std::max(worst_centre, (reference_centres(i) - intended_centres(i)).norm());
    worst_turn = std::max(worst_turn, RotationErrorRad(smooth[i].rotation,
                                                       PathFrame(*model, i)->reference_camera.block<3, 3>(0, 0)));
    worst_focal = std::max(worst_focal, std::fabs(PathFrame(*model, i)->reference_focal / smooth[i].focal - 1.0));
  }
  EXPECT_LT(worst_centre, 0.01 * length) << "the path stays within 1 % of its length";
  EXPECT_LT(worst_turn, 0.01) << "and the camera keeps looking where it was meant to";
  // The intended zoom is linear in the frame number, from 800 to 960, so its second differences
  // are zero and smoothing has nothing to pull on.
  EXPECT_LT(worst_focal, 1e-3) << "a slow zoom without shake is kept";
}

TEST(CameraStabilization, PathsWithoutCurvatureOrWithoutWeightAreKept) {
  std::mt19937 random(9);
  std::uniform_real_distribution<double> any(-0.4, 0.4);
  std::vector<PathSample> linear(7), jittered(7);
  for (int i = 0; i < 7; ++i) {
    // Angles, focal length and centre linear in the frame number: every second difference is 0.
    linear[i] = {tirn::RotationFromEulerZYX(0.1 + 0.03 * i, -0.2 + 0.02 * i, 0.3 - 0.01 * i),
                 Vec3(1.0 + 0.5 * i, -2.0 + 0.1 * i, 0.25 * i), 700.0 + 12.0 * i};
    // The focal lengths fall between 660 and 740.
    jittered[i] = {tirn::RotationFromEulerZYX(any(random), any(random), any(random)),
                   Vec3(any(random), any(random), any(random)), 700.0 + 100.0 * any(random)};
  }
  struct Case {
    const char* name;
    const std::vector<PathSample>* path;
    int frames;
    double weight;
  };
  // Each case leaves the smoothness terms without effect, so the output must equal the input. The
  // linear path has second differences of zero, weight 0 cancels them, and with one or two frames
  // no frame has a neighbour on both sides to form one.
  const Case cases[] = {
      {"constant velocity, heavy weights", &linear, 7, 1e4},
      {"any path, weight 0", &jittered, 7, 0.0},
      {"one frame", &jittered, 1, 100.0},
      {"two frames", &jittered, 2, 100.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes the first c.frames samples, so that count must not exceed the 7 in each path.
    const std::vector<PathSample> path(c.path->begin(), c.path->begin() + c.frames);
    auto model = ModelOfPath(path);
    Stabilize(*model, c.weight, c.weight, c.weight);
    for (int i = 0; i < c.frames; ++i) {
      const CameraFrame* f = PathFrame(*model, i);
      EXPECT_LT(RotationErrorRad(f->reference_camera.block<3, 3>(0, 0), path[i].rotation), 1e-9);
      EXPECT_LT((f->reference_camera.block<3, 1>(0, 3) - path[i].centre).norm(), 1e-9);
      // The tolerance scales with the focal length: at 700 it is 7e-7.
      EXPECT_NEAR(f->reference_focal, path[i].focal, 1e-9 * path[i].focal);
    }
  }
}

TEST(CameraStabilization, ATurnThroughPiIsFollowedNotReversed) {
  // The camera turns steadily about its vertical axis through 180 degrees, where the raw Euler
  // angle jumps from +pi to -pi; with one shaken frame to smooth.
  const int n = 9;
  std::vector<PathSample> path(n);
  for (int i = 0; i < n; ++i) {
    // n / 2 is 4, so the heading is pi at frame 4 and runs from pi - 0.32 to pi + 0.32.
    const double heading = M_PI - 0.08 * (n / 2) + 0.08 * i;
    path[i] = {tirn::RotationFromEulerZYX(0.0, 0.0, heading), Vec3(0.1 * i, 0, 0), 600.0};
  }
  // Both rotations are about the same axis, so their angles add and frame 4 points to pi + 0.03
  // instead of pi.
  path[4].rotation = path[4].rotation * tirn::RotationFromEulerZYX(0.0, 0.0, 0.03);
  auto model = ModelOfPath(path);
  Stabilize(*model, 100.0, 100.0, 100.0);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    const Mat3 intended = tirn::RotationFromEulerZYX(0.0, 0.0, M_PI - 0.08 * (n / 2) + 0.08 * i);
    // The limit is below the 0.03 of the shake, so leaving frame 4 as it was would fail, as would
    // smoothing across the jump from +pi to -pi.
    EXPECT_LT(RotationErrorRad(PathFrame(*model, i)->reference_camera.block<3, 3>(0, 0), intended), 0.02);
  }
}

TEST(CameraStabilization, ZoomWeightActsOnRelativeFocalChanges) {
  // The same relative zoom shake at two focal lengths ten times apart smooths to the same
  // relative path.
  std::vector<double> relative = {1.0, 1.03, 0.98, 1.02, 0.99, 1.04, 1.0};
  std::vector<double> smoothed[2];
  for (int k = 0; k < 2; ++k) {
    const double base = k == 0 ? 300.0 : 3000.0;
    std::vector<PathSample> path;
    for (size_t i = 0; i < relative.size(); ++i) {
      // The rotation is constant and the centre linear, which leaves the focal length as the one
      // thing to smooth.
      path.push_back({Mat3::Identity(), Vec3(static_cast<double>(i), 0, 0), base * relative[i]});
    }
    auto model = ModelOfPath(path);
    Stabilize(*model, 1.0, 5.0, 1.0);
    for (size_t i = 0; i < relative.size(); ++i) {
      smoothed[k].push_back(PathFrame(*model, static_cast<int>(i))->reference_focal / base);
    }
  }
  for (size_t i = 0; i < relative.size(); ++i) EXPECT_NEAR(smoothed[0][i], smoothed[1][i], 1e-4);
  // The step from 1.03 to 0.98 is 0.05 and must shrink below 0.025. Without this, a pass that
  // changed nothing would satisfy the comparison above.
  EXPECT_LT(std::fabs(smoothed[0][1] - smoothed[0][2]), 0.5 * std::fabs(relative[1] - relative[2]));
}

TEST(CameraStabilization, StabilizeStartsFromTheSolvedCamerasAndPrintsItsSteps) {
  std::vector<PathSample> path(3, PathSample{Mat3::Identity(), Vec3::Zero(), 500.0});
  auto model = ModelOfPath(path);
  PathFrame(*model, 1)->focal_scale = -2.0;  // the focal length is the magnitude of the scaled K00
  // A left-over value that must not survive: the last check expects 500, from the intrinsic
  // matrix.
  PathFrame(*model, 2)->reference_focal = 123.0;
  const std::string printed =
      CaptureStdout([&] { C3DCameraStabilization::SmoothFocalLength(*model, 0.0); });
  EXPECT_EQ(printed, "");
  EXPECT_DOUBLE_EQ(PathFrame(*model, 1)->reference_focal, 1000.0);
  const std::string stabilised =
      CaptureStdout([&] { C3DCameraStabilization::Stabilize(*model, 0.0, 0.0, 0.0); });
  // The label alone is checked, since the measured time varies from run to run.
  EXPECT_NE(stabilised.find("time: "), std::string::npos);
  EXPECT_DOUBLE_EQ(PathFrame(*model, 2)->reference_focal, 500.0);
}

TEST(UnwrapAngle, MovesByWholeTurnsToWithinPiOfTheReference) {
  // Pi is rounded to float and widened again, which makes it about 8.7e-8 too large. The expected
  // values must carry the same rounding, because EXPECT_DOUBLE_EQ would notice the difference from
  // M_PI.
  const double pi_f = static_cast<double>(3.14159265358979f);
  const double two_pi_f = static_cast<double>(6.28318530717959f);
  struct Case {
    double angle, reference, expected;
  };
  const Case cases[] = {
      {-3.1, 3.1, -3.1 + two_pi_f},
      {3.1, -3.1, 3.1 - two_pi_f},
      {0.5, 0.4, 0.5},                          // near: unchanged
      {0.4 + pi_f, 0.4, 0.4 + pi_f},            // exactly pi away: unchanged
      {20.0, 0.0, 20.0 - 3 * two_pi_f},         // several turns
      {-20.0, 6.0, -20.0 + 4 * two_pi_f},
  };
  for (const Case& c : cases) {
    // UnwrapAngle changes its first argument in place, so it works on a copy of the const case.
    double a = c.angle;
    UnwrapAngle(a, c.reference);
    EXPECT_DOUBLE_EQ(a, c.expected) << c.angle << " against " << c.reference;
  }
}

TEST(EquationSolverSparse, OneStepReachesTheLeastSquaresSolution) {
  // Three scalar unknowns pulled towards data and towards a straight line; the solution is
  // compared with the dense normal equations solved by Eigen.
  std::vector<std::unique_ptr<CSparseFunction>> owned;
  // These are plain pointers into owned, which must live until Solve has returned.
  std::vector<CSparseFunction*> terms;
  const double data[] = {1.0, 3.0, 2.0};
  for (int i = 0; i < 3; ++i) {
    auto term = std::make_unique<ZVectorSimiliarExpress>();
    // The weights 1, 2, 3 multiply the residuals before squaring, which gives the first three rows
    // of j and the entries 1 * 1, 2 * 3 and 3 * 2 of b.
    term->Set(i, data[i], 1.0 + i);
    terms.push_back(term.get());
    owned.push_back(std::move(term));
  }
  auto smooth = std::make_unique<ZVectorSmoothLaplaceExpress>();
  // 2 * (x0 + x2 - 2 * x1) is the row 2, -4, 2 with a right-hand side of 0.
  smooth->Set(0, 1, 2, 2.0);
  terms.push_back(smooth.get());
  owned.push_back(std::move(smooth));

  Eigen::MatrixXd j(4, 3);
  j << 1, 0, 0, 0, 2, 0, 0, 0, 3, 2, -4, 2;
  Eigen::VectorXd b(4);
  b << 1.0, 6.0, 6.0, 0.0;
  const Eigen::VectorXd expected = (j.transpose() * j).ldlt().solve(j.transpose() * b);

  // The start is far from the solution, yet one step is enough because all residuals are linear in
  // x.
  tirn::VecX x = tirn::VecX::Constant(3, 50.0);
  double cost = -1.0;
  EquationSolver_Sparse solver;
  ASSERT_TRUE(solver.Solve(terms, x, &cost));
  EXPECT_LT((x - expected).norm(), 1e-10);
  // The cost is the plain sum of squared residuals at the solution, without a factor of one half.
  EXPECT_NEAR(cost, (j * expected - b).squaredNorm(), 1e-10);
}

TEST(EquationSolverSparse, AnUnconstrainedParameterGivesNoSolutionAndKeepsTheStart) {
  auto term = std::make_unique<ZVectorSimiliarExpress>();
  term->Set(0, 4.0, 1.0);
  std::vector<CSparseFunction*> terms = {term.get()};
  // The single term reads x[0], so nothing determines x[1] and the normal equations are singular.
  tirn::VecX x(2);
  x << 1.0, 7.0;
  double cost = 0.0;
  EquationSolver_Sparse solver;
  // Starts as true so that the false checked below must come from Solve.
  bool solved = true;
  EXPECT_EQ(CaptureStdout([&] { solved = solver.Solve(terms, x, &cost); }), "No Solution!\n");
  EXPECT_FALSE(solved);
  EXPECT_EQ(x, (tirn::VecX(2) << 1.0, 7.0).finished());
  // The cost reported is that of the start: (1 - 4)^2 = 9.
  EXPECT_DOUBLE_EQ(cost, 9.0);
}

}  // namespace
