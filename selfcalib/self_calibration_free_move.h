// Self-calibration of a freely moving camera: the absolute dual quadric of a projective
// reconstruction, fitted over its cameras, and the score of a key-frame triple built on that fit.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math_types.h"

class StructureMotion;
struct KeyFrameTriple;

// The scope of the free-move self-calibration routines; never instantiated.
//
// Every routine fits the five quadric parameters x (see selfcalib/residuals_quadric.h) in two
// stages on the projective cameras of all listed frames but the first (the reference, [I | 0]):
// the limit-linear cost, solved by one undamped Newton step, reweighted per camera by the scale
// of its image of the quadric and solved again; then the ratio cost refined by damped
// Levenberg-Marquardt. sqrt(x0) is the focal scale the fit gives the reference frame.
class SelfCalibration_FreeMove {
 public:
  virtual ~SelfCalibration_FreeMove() = default;
  SelfCalibration_FreeMove() = delete;

  // Upgrades the projective reconstruction of the listed key frames to a metric one. On entry
  // keys[0] holds the reference camera [I | 0], every other listed frame's pose holds its
  // projective camera (first three rows, normalised image coordinates, any non-zero scale) and
  // the points of tracks with status 1 or 2 are projective. The quadric fit gives the rectifying
  // transform A (see RectifyingTransform); every other key's camera P becomes P A^-1, split into
  // a focal scale and a rigid pose; keys[0] keeps its pose and receives the focal scale sqrt(x0);
  // the points become A X. Each upgraded key's pose is then refined, first alone and then with
  // its focal scale (marking outliers at 4 times its RMSE). Prints the fit, the upgraded cameras
  // and the transforms of the first three keys.
  // Returns false, prints a line and leaves the model as it was when the fit has no real focal
  // length (x0 not positive, or a parameter that is not a number), when a camera cannot be split
  // (a zero or non-finite divisor), when fewer than two keys are listed or a key is not a frame.
  static bool Calibrate(StructureMotion* model, std::vector<int32_t> keys);
  // As Calibrate with the linear cost only (four weights, all 1), no ratio refinement, and the
  // upgraded cameras printed as angles and centres; no focal refinement and no dump.
  static bool CalibrateLinear(StructureMotion* model, std::vector<int32_t> keys);
  // As Calibrate with weights that grow with a key's position in the list and 100 ratio
  // iterations.
  static bool CalibrateNormalized(StructureMotion* model, std::vector<int32_t> keys);
  // Runs the fit of Calibrate (ratio weights 0.01, 25, 100, 100, 100; reweighting by magnitude;
  // 100 iterations) and rates the agreement of the first three keys' focal estimates: 1 / e,
  // e = the root mean square of the six pairwise ratio deviations plus `bias`, or e = 10 unless
  // all three estimates are positive. Changes nothing in the model.
  static double CalibrateNonLinear(StructureMotion* model, std::vector<int32_t> keys, double bias);

  // Rates how well the projective cameras of the triple's second and third frames (in their
  // pose's first three rows; the first frame is the reference and is not read) admit one metric
  // camera. Writes the three focal lengths in pixels (the model's fx times the fitted scales),
  // the disagreement of each pair (10.0 for all three when an estimate is not positive) and the
  // calibration confidence in [0, 1] (1 for an exact fit). A fit that ends with x0 < 0 or with a
  // value that is not a number is scored at the start x = (1, 0, 0, 0, 0); a cost that is not a
  // number there gives the confidence 0. Changes nothing in the model.
  static void CalibrateTriple(StructureMotion* model, KeyFrameTriple* triple);
};

namespace tirn {

// The rectifying transform of quadric parameters x with x0 > 0 and f = sqrt(x0):
// diag(1/f, 1/f, 1, 1) times the identity whose last row is (-x1/x0, -x2/x0, -x3, 1). It maps
// projective points to metric ones; a camera P becomes P A^-1.
Mat4 RectifyingTransform(const VecX& x);
Mat4 InverseRectifyingTransform(const VecX& x);

// The quadric fit of Calibrate on the cameras of the keys after the reference, with its prints.
// Returns x; `linear_x`, when given, receives the result of the linear stage.
VecX FitFreeMoveQuadric(const std::vector<Mat4>& cameras, VecX* linear_x = nullptr);
// The quadric fit of CalibrateTriple on its two cameras, before the start replaces a fit
// without a real focal length.
VecX FitTripleQuadric(const std::vector<Mat4>& cameras);

// The quadric fit's confidence from its final ratio cost v: 0.1 exp(v / -(0.4 * 0.4)) /
// (sqrt(v / 2) + 0.1), 1 at v = 0 and falling towards 0 as v grows; 0 when v is not a number.
double TripleCalibrationConfidence(double v);

// The focal scale quadric parameters x give a camera: sqrt of the mean of W00 / W22 and W11 / W22,
// W = P Q P^T. 0 when that mean is negative or not a number (the quadric's image is not that of a
// real camera), so the callers' positivity tests reject it and no NaN is printed or stored.
double QuadricFocalEstimate(const Mat4& camera, const VecX& x);

// |a^2 - b^2| / (2 a b): 0 for equal focal lengths, growing with their ratio.
double FocalDisagreement(double a, double b);

// Stores fx times each normalised focal estimate as the triple's focal lengths and the
// disagreements of the pairs (0, 1), (1, 2), (0, 2), or 10.0 in all three unless every estimate
// is positive (a value that is not a number is not).
void StoreTripleFocalEstimates(const double estimates[3], double fx, KeyFrameTriple* triple);

}  // namespace tirn
