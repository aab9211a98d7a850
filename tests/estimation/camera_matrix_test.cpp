// Pose helpers, rigid inverse, RQ decomposition, direction rotations and the printed layouts.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <cmath>
#include <random>
#include <string>

#include "estimation/camera_matrix.h"

namespace {

using tirn::Mat3;
using tirn::Mat4;
using tirn::Vec3;

// Taking a MatrixXd evaluates whatever expression is passed, so 3x3, 4x4 and 3-vector differences
// share one helper. The argument must not be empty, since maxCoeff has no value to return then.
double MaxAbs(const Eigen::MatrixXd& m) { return m.cwiseAbs().maxCoeff(); }

// Four independent Gaussians form a 4-vector with no preferred direction, so normalising it gives
// a quaternion uniform over all rotations. Drawing Euler angles uniformly instead would crowd some
// orientations.
Mat3 RandomRotation(std::mt19937_64& rng) {
  std::normal_distribution<double> n(0.0, 1.0);
  return Eigen::Quaterniond(n(rng), n(rng), n(rng), n(rng)).normalized().toRotationMatrix();
}

// Each capture must start before its print call, and GetCapturedStdout both ends the capture and
// returns the text. The expected strings pin a leading newline and a tab after every value, the
// last in a row included.
TEST(CameraMatrixPrint, LayoutsAreRowOrderWithSevenDecimalsAndTabs) {
  testing::internal::CaptureStdout();
  PrintMatrix3(Mat3::Identity());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n1.0000000\t0.0000000\t0.0000000\t\n"
            "0.0000000\t1.0000000\t0.0000000\t\n"
            "0.0000000\t0.0000000\t1.0000000\t\n");

  Mat3 m3;
  // The comma initialiser fills row by row, so output in column order would show 4 in second
  // place. The last entry checks rounding rather than truncation: -0.123456789 becomes -0.1234568.
  m3 << 1, 2, 3, 4, 5, 6, 7, 8, -0.123456789;
  testing::internal::CaptureStdout();
  PrintMatrix3(m3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n1.0000000\t2.0000000\t3.0000000\t\n"
            "4.0000000\t5.0000000\t6.0000000\t\n"
            "7.0000000\t8.0000000\t-0.1234568\t\n");

  Mat4 m4;
  // The 1e6 entry checks that large values stay in fixed notation and keep all seven decimals.
  m4 << 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 1e6;
  testing::internal::CaptureStdout();
  PrintMatrix4(m4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n0.0000000\t1.0000000\t2.0000000\t3.0000000\t\n"
            "4.0000000\t5.0000000\t6.0000000\t7.0000000\t\n"
            "8.0000000\t9.0000000\t10.0000000\t11.0000000\t\n"
            "12.0000000\t13.0000000\t14.0000000\t1000000.0000000\t\n");

  testing::internal::CaptureStdout();
  PrintVector3(Vec3(0.5, -2, 3.25));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n0.5000000\t-2.0000000\t3.2500000\t\n");
}

// The nine entries of r are deliberately not a rotation: they are all different, so a transposed
// or shifted copy cannot pass. Nothing is computed on them, which is why every comparison here can
// be exact.
TEST(PoseParts, TranslationIsTheFourthColumnAndLastRowIsAlwaysWritten) {
  Mat3 r;
  r << 1, 2, 3, 4, 5, 6, 7, 8, 9;
  const Vec3 t(10, 11, 12);
  Mat4 pose = Mat4::Constant(-5.0);  // stale contents must not survive
  SetPoseFromRT(pose, r, t);
  double flat[16];
  tirn::Mat4ToRowMajor(pose, flat);
  // Row-major index is 4 * row + column, so the fourth column sits at 3, 7 and 11, and flat[6] is
  // row 1, column 2, which is r's 6.
  EXPECT_EQ(flat[3], 10);
  EXPECT_EQ(flat[7], 11);
  EXPECT_EQ(flat[11], 12);
  EXPECT_EQ(flat[6], 6);
  EXPECT_EQ(pose.row(3), Eigen::RowVector4d(0, 0, 0, 1));
  EXPECT_EQ(MakePoseFromRT(r, t), pose);

  // Readers ignore whatever the last row holds.
  pose.row(3) << 9, 9, 9, 9;
  Mat3 r_out;
  Vec3 t_out;
  CopyPoseRotation(pose, r_out);
  CopyPoseTranslation(pose, t_out);
  EXPECT_EQ(r_out, r);
  EXPECT_EQ(t_out, t);
  EXPECT_EQ(GetPoseRotation(pose), r);
  EXPECT_EQ(GetPoseTranslation(pose), t);
}

TEST(InvertRigidPose, InvertsRigidPosesAndRoundTrips) {
  Mat4 identity_inverse;
  InvertRigidPose(Mat4::Identity(), identity_inverse);
  EXPECT_EQ(identity_inverse, Mat4::Identity());

  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> coord(-50.0, 50.0);
  for (int i = 0; i < 100; ++i) {
    SCOPED_TRACE(i);
    // The general 4x4 inverse serves as an independent reference; the product with the pose then
    // checks the result without relying on any second inversion.
    const Mat4 pose = MakePoseFromRT(RandomRotation(rng), Vec3(coord(rng), coord(rng), coord(rng)));
    Mat4 inverse;
    InvertRigidPose(pose, inverse);
    EXPECT_LT(MaxAbs(inverse - pose.inverse()), 1e-12);
    EXPECT_LT(MaxAbs(inverse * pose - Mat4::Identity()), 1e-12);
    // Input and output are the same object in the next call. The inverse translation needs the
    // original rotation and translation, so code that overwrote either before using it would fail
    // this round trip.
    Mat4 twice = inverse;
    InvertRigidPose(twice, twice);  // in place
    EXPECT_LT(MaxAbs(twice - pose), 1e-12);
  }
}

// Checks what holds for every split M = K R, even a singular one: the product, exact zeros below
// K's diagonal, and orthogonality of R. The signs of K's diagonal and of det R are left to the
// callers, because zeros and reflections are legal here.
void ExpectValidSplit(const Mat3& m, const Mat3& k, const Mat3& r) {
  // The bound grows with the entries of M, while the floor of 1 keeps it above zero for the zero
  // matrix, where a strict less-than against 0 could never pass.
  const double scale = std::max(1.0, MaxAbs(m));
  EXPECT_LT(MaxAbs(k * r - m), 1e-12 * scale) << "M\n" << m << "\nK\n" << k << "\nR\n" << r;
  EXPECT_EQ(k(1, 0), 0.0);
  EXPECT_EQ(k(2, 0), 0.0);
  EXPECT_EQ(k(2, 1), 0.0);
  EXPECT_LT(MaxAbs(r * r.transpose() - Mat3::Identity()), 1e-12);
}

TEST(DecomposeRQ, RecoversCalibrationAndRotationOfRandomCameras) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> focal(200.0, 3000.0), centre(-500.0, 1500.0),
      skew(-5.0, 5.0), aspect(0.5, 2.0);
  for (int i = 0; i < 1000; ++i) {
    SCOPED_TRACE(i);
    const double f = focal(rng);
    Mat3 k0;
    k0 << f, skew(rng), centre(rng), 0, f * aspect(rng), centre(rng), 0, 0, 1;
    Mat3 r0 = RandomRotation(rng);
    // Half of the cameras carry a reflection; K keeps a positive diagonal and R takes it.
    if (i % 2) r0.row(0) = -r0.row(0);
    // Every third camera is scaled by -2.5. K must keep a positive diagonal, so the sign goes to
    // R: M = -2.5 K0 R0 splits into K = 2.5 K0 and R = -R0.
    const Mat3 m = (i % 3 == 0 ? -2.5 : 1.0) * k0 * r0;  // scale and sign of M are free
    Mat3 k, r;
    DecomposeRQ(m, k, r);
    ExpectValidSplit(m, k, r);
    EXPECT_GT(k.diagonal().minCoeff(), 0.0);
    // K has a positive determinant, so R must carry the sign of det M, whether it came from the
    // reflection, the negative scale or both.
    EXPECT_NEAR(r.determinant(), m.determinant() > 0 ? 1.0 : -1.0, 1e-12);
    // With a positive diagonal the split is unique: K and R are the generating ones.
    const double s = k(2, 2);
    // K0 ends in 1, so dividing by K's last entry removes the free scale. In the next check, the
    // product of the determinants has the sign of that scale, which picks R0 or -R0.
    EXPECT_LT(MaxAbs(k / s - k0), 1e-9 * f);
    EXPECT_LT(MaxAbs(r - (m.determinant() * (k0 * r0).determinant() > 0 ? r0 : -r0)), 1e-12);
  }
}

TEST(DecomposeRQ, SmallCasesAndDegenerateInputs) {
  Mat3 upper;
  upper << 800, 2, 320, 0, 780, 240, 0, 0, 1;
  // diag(-2, 3, 1) is diag(2, 3, 1) times this reflection, so the negative sign has to end up in
  // R.
  Mat3 flip = Vec3(-1, 1, 1).asDiagonal();
  Mat3 rank2;
  // The second row is twice the first, which makes the matrix singular.
  rank2 << 1, 2, 3, 2, 4, 6, 0, 1, 5;
  Mat3 last_row_zero;
  last_row_zero << 4, 1, 2, 0, 3, 1, 0, 0, 0;
  struct Case {
    const char* name;
    Mat3 m;
    bool exact;  // K and R known exactly
    Mat3 k, r;
  };
  const Case cases[] = {
      {"upper triangular, positive diagonal", upper, true, upper, Mat3::Identity()},
      {"diag(-2, 3, 1)", Vec3(-2, 3, 1).asDiagonal(), true, Vec3(2, 3, 1).asDiagonal(), flip},
      {"zero matrix", Mat3::Zero(), true, Mat3::Zero(), Mat3::Identity()},
      {"rank 2", rank2, false, {}, {}},
      {"last row zero", last_row_zero, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mat3 k, r;
    DecomposeRQ(c.m, k, r);
    EXPECT_TRUE(k.allFinite() && r.allFinite());
    ExpectValidSplit(c.m, k, r);
    // A singular M need not fix K and R uniquely, so the inexact cases are held only to the
    // properties of a valid split, and their empty k and r are never read.
    if (c.exact) {
      EXPECT_EQ(k, c.k);
      EXPECT_EQ(r, c.r);
    }
  }
}

TEST(RotationFromDirection, ThirdColumnIsTheDirection) {
  Mat3 r;
  RotationFromDirection(0, 0, 1, r);
  EXPECT_LT(MaxAbs(r - Mat3::Identity()), 1e-15);
  // For a direction along y, every vector in the x-z plane is perpendicular to it, so the rule for
  // the first column no longer picks one. The expected result is this one fixed matrix for both
  // signs of b; its third column is (0, -1, 0).
  Mat3 along_y;
  along_y << 1, 0, 0, 0, 0, -1, 0, 1, 0;
  for (double b : {5.0, -5.0}) {
    RotationFromDirection(0, b, 0, r);
    EXPECT_EQ(r, along_y) << "b = " << b;
  }

  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> coord(-10.0, 10.0);
  for (int i = 0; i < 100; ++i) {
    const Vec3 d(coord(rng), coord(rng), coord(rng));
    RotationFromDirection(d[0], d[1], d[2], r);
    EXPECT_LT(MaxAbs(r.col(2) - d.normalized()), 1e-14);
    EXPECT_EQ(r(1, 0), 0.0);  // first column in the x-z plane
    EXPECT_LT(MaxAbs(r * r.transpose() - Mat3::Identity()), 1e-14);
    EXPECT_NEAR(r.determinant(), 1.0, 1e-14);
  }
}

TEST(ApplyAxisRotation, RotatesAboutTheNegatedAxisFromTheLeft) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  for (int i = 0; i < 50; ++i) {
    // A column of a rotation has unit length, which AngleAxisd requires of its axis. Turning by a
    // about -u equals turning by -a about u, and multiplying from the left applies the turn after
    // start.
    const Vec3 u = RandomRotation(rng).col(0);
    const double a = angle(rng);
    const Mat3 start = RandomRotation(rng);
    Mat3 m = start;
    ApplyAxisRotation(m, u[0], u[1], u[2], a);
    EXPECT_LT(MaxAbs(m - Eigen::AngleAxisd(a, -u).toRotationMatrix() * start), 1e-14);

    // Rolling about the direction keeps the direction as the third column.
    Mat3 rolled, plain;
    RotationFromDirectionAndRoll(u[0], u[1], u[2], a, rolled);
    RotationFromDirection(u[0], u[1], u[2], plain);
    EXPECT_LT(MaxAbs(rolled - Eigen::AngleAxisd(a, -u).toRotationMatrix() * plain), 1e-14);
    EXPECT_LT(MaxAbs(rolled.col(2) - u), 1e-14);
  }
}

}  // namespace
