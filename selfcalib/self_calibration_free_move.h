// Self-calibration of a freely moving camera: the absolute dual quadric of a projective
// reconstruction, fitted over its cameras, and the score of a key-frame triple built on that fit.
#pragma once

#include <cstdint>
#include <vector>

#include "estimation/math_types.h"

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

// The quadric fit's confidence from its final ratio cost v: 0.1 exp(v / -(0.4 * 0.4)) /
// (sqrt(v / 2) + 0.1), 1 at v = 0 and falling towards 0 as v grows; 0 when v is not a number.
double TripleCalibrationConfidence(double v);

// |a^2 - b^2| / (2 a b): 0 for equal focal lengths, growing with their ratio.
double FocalDisagreement(double a, double b);

// Stores fx times each normalised focal estimate as the triple's focal lengths and the
// disagreements of the pairs (0, 1), (1, 2), (0, 2), or 10.0 in all three unless every estimate
// is positive (a value that is not a number is not).
void StoreTripleFocalEstimates(const double estimates[3], double fx, KeyFrameTriple* triple);

}  // namespace tirn
