// Reprojection costs of one frame whose camera turns (and zooms) about a fixed translation.
#include "pose/residuals_rotation.h"

using tirn::ProjectionParameter;

namespace {

// The order in which a constructor lists these constants is the order of its parameter vector.
constexpr ProjectionParameter kRotationFocal = ProjectionParameter::kFocal;
constexpr ProjectionParameter kRotationAx = ProjectionParameter::kAngleX;
constexpr ProjectionParameter kRotationAy = ProjectionParameter::kAngleY;
constexpr ProjectionParameter kRotationAz = ProjectionParameter::kAngleZ;

}  // namespace

ZRepRotKnown3DExpress::ZRepRotKnown3DExpress()
    : EulerReprojectionCost({kRotationAx, kRotationAy, kRotationAz}) {}

// The focal multiplier comes first, so a fit starts from x = (1, ax, ay, az) and reads the factor
// back from x[0].
ZRepFRotKnown3DExpress::ZRepFRotKnown3DExpress()
    : EulerReprojectionCost({kRotationFocal, kRotationAx, kRotationAy, kRotationAz}) {}

ZFRFixT_3DKnownExpress::ZFRFixT_3DKnownExpress()
    : EulerReprojectionCost({kRotationFocal, kRotationAx, kRotationAy, kRotationAz}) {}

// Without the focal entry in the list, the angles move up to x[0], x[1] and x[2].
ZOptRFixFT_Express::ZOptRFixFT_Express()
    : EulerReprojectionCost({kRotationAx, kRotationAy, kRotationAz}) {}

ZFRFixT_Rel3DKnownExpress::ZFRFixT_Rel3DKnownExpress()
    : EulerReprojectionCost({kRotationFocal, kRotationAx, kRotationAy, kRotationAz}) {}
