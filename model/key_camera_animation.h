// Key-camera animation: key transforms of the 3D view, the eased fly-through generated between
// them, and their text files.
#pragma once

#include <string>
#include <vector>

#include "base/math_types.h"

class StructureMotion;

// One view transform of the 3D scene and the number of animation frames leading to it from the
// previous key. Angles in radians about X, Y and Z with R = Rz Ry Rx.
struct AnimationKey {
  double position[3] = {0.0, 0.0, 0.0};
  double angles[3] = {0.0, 0.0, 0.0};
  double pivot[3] = {0.0, 0.0, 0.0};
  double scale = 0.0;
  double frames = 0.0;
};

// The generated animation, one key per output frame.
class CAnimation {
 public:
  virtual ~CAnimation() = default;

  // The key count, then per key scale, position, pivot and angles ("%.16f" each, tab separated).
  // False with the reason when the file cannot be written; an existing file stays then.
  bool Save(const std::string& path, std::string* error) const;
  // Replaces the keys by those of a file written by Save and prints them. False with the reason,
  // the keys unchanged, when the file cannot be read or holds fewer keys or values than it says.
  bool Load(const std::string& path, std::string* error);

  std::vector<AnimationKey> keys;
};

namespace tirn {

// Slow start and slow end over 0..1: 2 e^2 up to the middle, 1 - 2 (e - 1)^2 after it.
double EaseInOut(double e);

// Position, pivot and scale linear in s; the rotation along the shorter great arc between the two
// keys' rotations. The frames value is not interpolated.
AnimationKey InterpolateAnimationKeys(const AnimationKey& a, const AnimationKey& b, double s);

// The animation of a key table: for each pair of consecutive rows, B's frames value d of eased
// steps from A (A included, B not), and on the last pair B itself as well. A last pair with no
// frames (d <= 0) gives B once. Fewer than two rows give nothing.
std::vector<AnimationKey> GenerateAnimation(const std::vector<AnimationKey>& rows);

// The camera text file of one key: "scale px py pz vx vy vz ax ay az" on one line, written with
// "%f". Reading needs all ten numbers; false with the reason otherwise, the key unchanged.
bool WriteCameraKeyFile(const std::string& path, const AnimationKey& key, std::string* error);
bool ReadCameraKeyFile(const std::string& path, AnimationKey* key, std::string* error);

// A key given in the reconstruction's exchange coordinates, brought into the view of frame 0: its
// position scaled down by 25.58813 and moved with frame 0's camera-to-world pose, its rotation
// turned by frame 0's camera-to-world rotation. Unchanged without frames.
AnimationKey ConvertVrmlCamera(const StructureMotion& model, const AnimationKey& key);

// The one key list, kept to exit.
CAnimation& Animation();

}  // namespace tirn
