// Key-camera animation: eased interpolation between key view transforms and the key files.
#include "model/key_camera_animation.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale>
#include <fstream>
#include <sstream>

#include "base/atomic_file.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"

namespace {

// The ten values of a key in file order: scale, position, pivot, angles.
std::vector<double*> FileValues(AnimationKey& k) {
  // The order of this list is the file format: KeyLine and ReadNumbers both go through it, so
  // moving an entry changes the animation file and the camera file alike. The frames value is not
  // in it, so it is never written, and reading leaves it as it was. The pointers reach into k and
  // are good only while k lives.
  return {&k.scale,    &k.position[0], &k.position[1], &k.position[2], &k.pivot[0],
          &k.pivot[1], &k.pivot[2],    &k.angles[0],   &k.angles[1],   &k.angles[2]};
}

std::string KeyLine(const AnimationKey& key, const char* format, char separator, char end) {
  // FileValues hands out writable pointers for the readers; the copy lets a const key use the same
  // list.
  AnimationKey copy = key;
  std::string line;
  const std::vector<double*> values = FileValues(copy);
  char text[64];
  for (size_t i = 0; i < values.size(); ++i) {
    std::snprintf(text, sizeof text, format, *values[i]);
    line += text;
    line += i + 1 < values.size() ? separator : end;
  }
  return line;
}

// Reads whitespace-separated numbers in the C locale; false at the first non-number.
bool ReadNumbers(std::istream& in, std::vector<double*> into) {
  for (double* v : into) {
    std::string word;
    if (!(in >> word)) return false;
    char* end = nullptr;
    const double value = std::strtod(word.c_str(), &end);
    // strtod stops at the first character it cannot use, so "1.5abc" fails on *end, while "nan"
    // and "inf" parse in full and fail on isfinite. Values ahead of a bad word are already stored
    // by then, which is why callers read into a temporary.
    if (end == word.c_str() || *end != '\0' || !std::isfinite(value)) return false;
    *v = value;
  }
  return true;
}

bool WriteWhole(const std::string& path, const std::string& text, std::string* error) {
  tirn::AtomicFileWriter writer(path);
  if (writer.IsOpen() && writer.WriteText(text) && writer.Commit()) return true;
  *error = "Cannot write " + path + ": " + writer.Error();
  return false;
}

}  // namespace

bool CAnimation::Save(const std::string& path, std::string* error) const {
  std::string text = std::to_string(keys.size()) + "\n";
  for (const AnimationKey& k : keys) text += KeyLine(k, "%.16f", '\t', '\n');
  return WriteWhole(path, text, error);
}

bool CAnimation::Load(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "Cannot open " + path;
    return false;
  }
  in.imbue(std::locale::classic());
  double count = -1.0;
  // The count is read as a double, so "3.0" passes as 3 while "2.5" fails the floor test; the
  // upper bound keeps the conversion to an integer in range.
  if (!ReadNumbers(in, {&count}) || count < 0.0 || count != std::floor(count) || count > 2e9) {
    *error = path + ": the first line is not a key count";
    return false;
  }
  // Keys are taken as they are read: a count larger than the file reserves nothing.
  const long long expected = static_cast<long long>(count);
  std::vector<AnimationKey> read;
  for (long long i = 0; i < expected; ++i) {
    AnimationKey key;
    if (!ReadNumbers(in, FileValues(key))) {
      *error = path + ": key " + std::to_string(i + 1) + " of " + std::to_string(expected) +
               " does not hold ten numbers";
      return false;
    }
    read.push_back(key);
  }
  // Reached only after every announced key was read, so the early returns leave the old keys in
  // place. Text after the last announced key is not looked at.
  keys = std::move(read);
  for (const AnimationKey& k : keys) std::printf("%s", KeyLine(k, "%.16f", '\t', '\n').c_str());
  return true;
}

namespace tirn {

// For example 0.25 gives 0.125 and 0.75 gives 0.875. Both halves meet at 0.5 with slope 2, so the
// speed does not jump in the middle.
double EaseInOut(double e) { return e <= 0.5 ? 2.0 * e * e : 1.0 - 2.0 * (e - 1.0) * (e - 1.0); }

AnimationKey InterpolateAnimationKeys(const AnimationKey& a, const AnimationKey& b, double s) {
  AnimationKey k = a;
  for (int i = 0; i < 3; ++i) {
    k.position[i] = (1.0 - s) * a.position[i] + s * b.position[i];
    k.pivot[i] = (1.0 - s) * a.pivot[i] + s * b.pivot[i];
  }
  k.scale = (1.0 - s) * a.scale + s * b.scale;
  Quat qa(RotationFromEulerZYX(a.angles[0], a.angles[1], a.angles[2]));
  const Quat qb(RotationFromEulerZYX(b.angles[0], b.angles[1], b.angles[2]));
  // q and -q are the same rotation; flipping one when the dot product is negative makes slerp take
  // the shorter arc.
  if (qa.dot(qb) < 0.0) qa.coeffs() = -qa.coeffs();
  const Quat q = qa.slerp(s, qb);
  const Vec3 angles = EulerZYXFromRotation(q.toRotationMatrix());
  for (int i = 0; i < 3; ++i) k.angles[i] = angles[i];
  return k;
}

std::vector<AnimationKey> GenerateAnimation(const std::vector<AnimationKey>& rows) {
  std::vector<AnimationKey> animation;
  // Written as a + 1 < size because size() - 1 would wrap around on an empty table.
  for (size_t a = 0; a + 1 < rows.size(); ++a) {
    const AnimationKey& A = rows[a];
    const AnimationKey& B = rows[a + 1];
    const double d = B.frames;
    const bool last = a + 2 == rows.size();
    // The negated test also catches NaN and keeps n / d from dividing by zero. Earlier pairs need
    // no such case: with d <= 0 their loop adds nothing.
    if (last && !(d > 0.0)) {
      // No frames to spread over: the segment ends on its key.
      animation.push_back(InterpolateAnimationKeys(A, B, 1.0));
      continue;
    }
    // Rows with frames 4 and then 2 after the first give n = 0..3 and n = 0..2, seven keys in all.
    // The middle row appears once, as n = 0 of the second pair.
    for (int n = 0; last ? n <= d : n < d; ++n)
      animation.push_back(InterpolateAnimationKeys(A, B, EaseInOut(n / d)));
  }
  return animation;
}

bool WriteCameraKeyFile(const std::string& path, const AnimationKey& key, std::string* error) {
  return WriteWhole(path, KeyLine(key, "%f", ' ', '\n'), error);
}

bool ReadCameraKeyFile(const std::string& path, AnimationKey* key, std::string* error) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) {
    *error = "Cannot read " + path;
    return false;
  }
  std::istringstream words(line);
  words.imbue(std::locale::classic());
  // Starting from the caller's key keeps its frames value, which the file does not hold.
  AnimationKey read = *key;
  if (!ReadNumbers(words, FileValues(read))) {
    *error = path + ": the first line does not hold the ten numbers of a camera";
    return false;
  }
  *key = read;
  return true;
}

AnimationKey ConvertVrmlCamera(const StructureMotion& model, const AnimationKey& key) {
  const VideoFrame* frame = model.GetFrame(0);
  if (frame == nullptr) return key;
  const Mat3 r0 = frame->GetInverseRotation();
  const Vec3 c0 = frame->GetCameraCenter();
  // Pivot, scale and frames pass through from this copy; only position and angles are converted.
  AnimationKey k = key;
  const Vec3 p = r0 * (Vec3(key.position[0], key.position[1], key.position[2]) / 25.58813) + c0;
  const Vec3 angles = EulerZYXFromRotation(
      r0 * RotationFromEulerZYX(key.angles[0], key.angles[1], key.angles[2]));
  for (int i = 0; i < 3; ++i) {
    k.position[i] = p[i];
    k.angles[i] = angles[i];
  }
  return k;
}

CAnimation& Animation() {
  static CAnimation animation;
  return animation;
}

}  // namespace tirn
