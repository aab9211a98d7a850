// Smoothing of a solved camera path into one reference camera per frame: rotation, focal length
// and centre, each a linear least-squares problem over all frames.
#pragma once

class StructureMotion;

// Each pass keeps every frame near its solved value (data weight 1) and pulls the second
// differences over consecutive frame triples towards zero with the pass's smoothness weight. The
// results go into the frames' reference pose (camera to world) and reference focal length.
class C3DCameraStabilization {
 public:
  virtual ~C3DCameraStabilization() = default;

  // Starts every reference camera at its solved camera, stores each frame's constant depth
  // (printed with "%f\n"), runs the three passes and prints "time: %f\n".
  static void Stabilize(StructureMotion& model, double rotation_weight, double zoom_weight,
                        double translation_weight);
  // Z-Y-X Euler angles of the camera-to-world rotations, unwrapped along the sequence so that a
  // turn through +-pi does not jump by 2 pi; angles in radians.
  static void SmoothRotation(StructureMotion& model, double weight);
  // The effective focal lengths; both weights are divided by the frame's focal length, so the
  // weight acts on relative changes.
  static void SmoothFocalLength(StructureMotion& model, double weight);
  // The camera centres, in scene units.
  static void SmoothTranslation(StructureMotion& model, double weight);
};

// Moves `angle` by whole turns to within pi of `reference` (only when it is farther than pi).
// The turn constants are the single-precision values of pi and 2 pi.
void UnwrapAngle(double& angle, double reference);
