// Limits on the camera values a project file holds.
#include "model/camera_value_limits.h"

#include <cmath>

#include "base/text_numbers.h"
#include "model/camera_motion.h"
#include "model/posed_frames.h"
#include "model/project_data.h"
#include "model/video_frame.h"

namespace tirn {

// Puts into words why a camera value cannot be stored or loaded, with an empty string meaning that
// it passes. The per-value checks return text that starts with the offending number, and the two
// whole-project checks put the value's name in front of it and return at the first failure.
// ProjectDataProblem walks a parsed ProjectData and UnstorableCameraValue walks a live
// CameraMotion. Both use the same per-value checks and CheckCameraPose, so loading and saving obey
// one set of limits. Nothing here keeps state or changes its input.
std::string FocalLengthProblem(double focal) {
  if (!(focal > 0.0) || !std::isfinite(focal)) return FormatC("%g is not a number above 0", focal);
  if (focal < kMinFocalLength) return FormatC("%g is below %g", focal, kMinFocalLength);
  if (focal > kMaxCameraValue) return FormatC("%g is above %g", focal, kMaxCameraValue);
  return "";
}

std::string PrincipalPointProblem(double value) {
  // The finiteness test has to come first: a NaN compares false with everything, so the magnitude
  // test below would let it through.
  if (!std::isfinite(value)) return FormatC("%g is not a finite number", value);
  if (std::fabs(value) > kMaxCameraValue) return FormatC("%g is beyond +-%g", value, kMaxCameraValue);
  return "";
}

std::string AspectRatioProblem(double aspect) {
  // Stated as a negated range so that a NaN, which fails both comparisons, is refused too. The
  // limit of 100 accepts 0.01 to 100, both ends included.
  if (!(aspect >= 1.0 / kMaxAspectRatio && aspect <= kMaxAspectRatio)) {
    return FormatC("%g is not a number from %g to %g", aspect, 1.0 / kMaxAspectRatio, kMaxAspectRatio);
  }
  return "";
}

std::string SkewRatioProblem(double skew) {
  if (!(std::fabs(skew) <= kMaxSkewRatio)) return FormatC("%g is not a number within +-%g", skew, kMaxSkewRatio);
  return "";
}

std::string MotionTypeProblem(int32_t motion_type) {
  if (motion_type == ROTATION_ONLY || motion_type == FREE_MOVE) return "";
  return FormatC("%d is neither %d (rotation only) nor %d (free move)", motion_type, ROTATION_ONLY, FREE_MOVE);
}

std::string CameraModelProblem(int32_t camera_model) {
  // As an unsigned word a negative value becomes a large one, -1 being 0xFFFFFFFF, so the 16-bit
  // test refuses it and the shifts below work on plain bits.
  const uint32_t word = static_cast<uint32_t>(camera_model);
  bool sound = word <= 0xFFFF;
  for (int nibble = 0; sound && nibble < 4; ++nibble) {
    const uint32_t value = (word >> (4 * nibble)) & 0xF;
    // Exactly one flag per nibble: 0x1124 passes, 0x1123 fails because 3 sets two flags, and
    // 0x0124 fails because its top nibble sets none.
    sound = value == 0x1 || value == 0x2 || value == 0x4;
  }
  if (sound) return "";
  return FormatC("0x%x is no camera model (four nibbles, each 1 known, 2 constant or 4 variable)", word);
}

std::string ProjectDataProblem(const ProjectData& data) {
  if (std::string p = MotionTypeProblem(data.motion_type); !p.empty()) return "the motion type " + p;
  if (std::string p = CameraModelProblem(data.camera_model); !p.empty()) return "the camera model " + p;
  // The step is settled before the range check and SequenceFrameCount receive it, and the range
  // before its frame count bounds the indices further down.
  if (data.step < 1) return FormatC("the step %d is below 1", data.step);
  if (!IsAcceptableSequenceRange(data.first, data.last, data.step)) {
    return FormatC("the sequence range %d to %d holds too many frames", data.first, data.last);
  }
  if (data.has_intrinsics) {
    // The five messages are built before the loop looks at them; the first non-empty one in table
    // order is reported, so a bad fx hides a bad cy.
    const struct {
      const char* name;
      std::string problem;
    } intrinsics[] = {{"fx", FocalLengthProblem(data.fx)},
                      {"fy", FocalLengthProblem(data.fy)},
                      {"cx", PrincipalPointProblem(data.cx)},
                      {"cy", PrincipalPointProblem(data.cy)},
                      {"skew", SkewRatioProblem(data.skew_ratio)}};
    for (const auto& intrinsic : intrinsics) {
      if (!intrinsic.problem.empty()) return std::string("the intrinsic ") + intrinsic.name + " " + intrinsic.problem;
    }
  }
  if (std::string p = AspectRatioProblem(data.aspect_ratio); !p.empty()) return "the aspect ratio " + p;
  // The text file stores fy as the aspect ratio times fx.
  if (data.has_intrinsics) {
    // Two values that each pass can still have a product out of range: an aspect ratio of 100 and
    // an fx of 1e8 give 1e10, above the limit of 1e9.
    if (std::string p = FocalLengthProblem(data.aspect_ratio * data.fx); !p.empty()) {
      return "the aspect ratio times fx " + p;
    }
  }
  // The length is optional: an absent one passes, and so does 0.
  if (data.min_track_length && *data.min_track_length < 0) {
    return FormatC("the minimum track length %d is negative", *data.min_track_length);
  }
  const int64_t frame_count = SequenceFrameCount(data.first, data.last, data.step);
  for (const std::vector<TrackRecord>* list : {&data.tracks, &data.manual_tracks}) {
    // The list's address tells which of the two is being walked, so one loop serves both and the
    // message still names the right kind.
    const char* kind = list == &data.tracks ? "feature track" : "manual track";
    for (size_t t = 0; t < list->size(); ++t) {
      const TrackRecord& track = (*list)[t];
      if (!std::isfinite(track.X) || !std::isfinite(track.Y) || !std::isfinite(track.Z)) {
        return FormatC("the 3D point of %s %zu is not finite", kind, t);
      }
      for (const TrackObservation& observation : track.observations) {
        // Frame indices count from 0, so in a sequence of 10 frames 9 passes and 10 is refused.
        if (observation.frame < 0 || observation.frame >= frame_count || !std::isfinite(observation.x) ||
            !std::isfinite(observation.y)) {
          return FormatC("an observation of %s %zu names no frame or no finite position", kind, t);
        }
      }
      for (size_t k = 0; k < track.descriptor.size(); ++k) {
        const double value = track.descriptor[k];
        if (!(std::fabs(value) <= kMaxDescriptorValue)) {
          return FormatC("descriptor value %zu of %s %zu is %g, beyond +-%g", k, kind, t, value,
                         kMaxDescriptorValue);
        }
      }
    }
  }
  for (size_t i = 0; i < data.cameras.size(); ++i) {
    const CameraRecord& camera = data.cameras[i];
    // A frame without a camera is skipped before its focal length and pose are looked at, so
    // whatever they hold cannot fail the project.
    if (!camera.present) continue;
    if (std::string p = FocalLengthProblem(camera.focal); !p.empty()) {
      return FormatC("the focal length of frame %zu ", i) + p;
    }
    if (const CameraPoseProblem pose = CheckCameraPose(camera.pose); !pose.problem.empty()) {
      return FormatC("the camera of frame %zu: ", i) + pose.problem;
    }
  }
  for (size_t i = 0; i < data.unposed_frames.size(); ++i) {
    const int32_t frame = data.unposed_frames[i];
    if (frame < 0 || frame >= frame_count) {
      return FormatC("the unposed frame %d is no frame of a sequence of %lld frames", frame,
                     static_cast<long long>(frame_count));
    }
    // Strictly rising order also rules out duplicates: 3, 5, 5 stops at the second 5.
    if (i > 0 && frame <= data.unposed_frames[i - 1]) {
      return FormatC("the unposed frames are not in rising order at frame %d", frame);
    }
  }
  return "";
}

CameraPoseProblem CheckCameraPose(const double* v) {
  // Finiteness is settled for all 16 values first, because the later tests use > and would accept
  // a NaN.
  for (int k = 0; k < 16; ++k) {
    if (!std::isfinite(v[k])) return {FormatC("the pose holds %g", v[k]), k};
  }
  for (int row = 0; row < 3; ++row) {
    const int k = row * 4 + 3;
    // The translation is the last column of the upper three rows, at indices 3, 7 and 11.
    if (std::fabs(v[k]) > kMaxCameraValue) {
      return {FormatC("the translation %g is beyond +-%g", v[k], kMaxCameraValue), k};
    }
  }
  // Rows of a rotation are unit vectors at right angles: R R^T = I entry by entry.
  for (int a = 0; a < 3; ++a) {
    // The dot product of two rows is the same in either order, so starting at a covers all nine
    // entries with six products.
    for (int b = a; b < 3; ++b) {
      const double dot = v[a * 4] * v[b * 4] + v[a * 4 + 1] * v[b * 4 + 1] + v[a * 4 + 2] * v[b * 4 + 2];
      const double off = std::fabs(dot - (a == b ? 1.0 : 0.0));
      // This catches scale as well as shear: a rotation scaled by 1.001 gives a row product of
      // about 1.002, off by far more than 1e-6.
      if (off > kRotationTolerance) {
        return {FormatC("the rotation is not orthonormal (rows %d and %d give %.9g)", a + 1, b + 1, dot),
                b * 4};
      }
    }
  }
  const double det = v[0] * (v[5] * v[10] - v[6] * v[9]) - v[1] * (v[4] * v[10] - v[6] * v[8]) +
                     v[2] * (v[4] * v[9] - v[5] * v[8]);
  // Orthonormal rows still allow a determinant of -1. The diagonal 1, 1, -1 passes the loop above
  // and is caught only here.
  if (std::fabs(det - 1.0) > kRotationTolerance) {
    return {FormatC("the rotation mirrors the scene (determinant %.9g)", det), 0};
  }
  // The last row is compared exactly, with no tolerance.
  if (v[12] != 0.0 || v[13] != 0.0 || v[14] != 0.0 || v[15] != 1.0) {
    return {FormatC("the last row is %g %g %g %g, not 0 0 0 1", v[12], v[13], v[14], v[15]), 12};
  }
  return {};
}

std::string UnstorableCameraValue(const CameraMotion& model) {
  const struct {
    const char* name;
    double value;
    bool focal;
  } intrinsics[] = {{"fx", model.fx, true}, {"fy", model.fy, true}, {"cx", model.cx, false},
                    {"cy", model.cy, false}};
  // The focal flag picks the rule: a principal point coordinate of 0 or below is fine, a focal
  // length of 0 is not.
  for (const auto& intrinsic : intrinsics) {
    const std::string problem =
        intrinsic.focal ? FocalLengthProblem(intrinsic.value) : PrincipalPointProblem(intrinsic.value);
    if (!problem.empty()) return std::string("the intrinsic ") + intrinsic.name + " " + problem;
  }
  if (std::string p = SkewRatioProblem(model.skew_ratio); !p.empty()) return "the skew " + p;
  if (std::string p = AspectRatioProblem(model.aspect_ratio); !p.empty()) return "the aspect ratio " + p;
  if (std::string p = MotionTypeProblem(model.motion_type); !p.empty()) return "the motion type " + p;
  if (std::string p = CameraModelProblem(model.camera_model); !p.empty()) return "the camera model " + p;
  for (int32_t i = 0; i < model.GetFrameCount(); ++i) {
    const VideoFrame& frame = *model.GetFrame(i);
    if (!IsFramePosed(frame)) continue;
    // The focal length tested is what EffectiveFocal gives for the frame, not a field read
    // directly.
    const std::string focal = FocalLengthProblem(EffectiveFocal(frame));
    if (!focal.empty()) return FormatC("the focal length of frame %d ", i) + focal;
    double values[16];
    // CheckCameraPose expects row order, so the entries are copied by row and column, whatever
    // order the matrix keeps them in.
    for (int row = 0; row < 4; ++row)
      for (int column = 0; column < 4; ++column) values[row * 4 + column] = frame.pose(row, column);
    const CameraPoseProblem pose = CheckCameraPose(values);
    if (!pose.problem.empty()) return FormatC("the camera of frame %d: ", i) + pose.problem;
  }
  return "";
}

}  // namespace tirn
