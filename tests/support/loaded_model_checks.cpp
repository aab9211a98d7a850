// Checks of what a reader accepted and of what the exporters write from it.
#include "support/loaded_model_checks.h"

#include <cmath>
#include <filesystem>

#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "support/scratch_dir.h"

namespace tirn::test {
namespace {

// Vets a model in memory for numbers that no project may hold, and checks what its exporters write
// to disk. FindUnsoundValue walks the intrinsics, frames and tracks, passes each track to
// TrackProblem and stops at the first fault, so an empty string means that none was found.
// ExportCameraFiles exports three formats, reads each written file back and scans its text with
// HoldsNonFiniteNumber, which uses the word-byte test here to tell a printed nan or inf from
// letters inside a longer word.
bool IsWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string TrackProblem(const MatchSet& track, const char* kind, int64_t frame_count) {
  const std::string name = std::string(kind) + " track " + std::to_string(track.index);
  if (!track.GetPoint().allFinite()) return name + ": its 3D point is not finite";
  for (int32_t i = 0; i < track.GetObservationCount(); ++i) {
    const TrackObservation& o = *track.GetObservation(i);
    // Frame numbers run from 0 to frame_count - 1: with 20 frames, 19 passes and 20 is reported.
    if (o.frame < 0 || o.frame >= frame_count) return name + ": an observation names no frame";
    if (!std::isfinite(o.x) || !std::isfinite(o.y)) return name + ": an observation is not finite";
  }
  // A track of another type has no descriptor to look at here, and a null keypoint also passes.
  if (const auto* described = dynamic_cast<const DescriptorMatchSet*>(&track)) {
    if (const SIFT::CKeypoint* key = described->GetDescriptor()) {
      for (const float value : key->descriptor) {
        if (!std::isfinite(value)) return name + ": a descriptor value is not finite";
      }
    }
  }
  return std::string();
}

}  // namespace

std::string FindUnsoundValue(const CameraMotion& model) {
  // Both tests are needed: infinity is above 0 and passes the second, while 0 and negative numbers
  // are finite and pass the first.
  if (!std::isfinite(model.fx) || !(model.fx > 0.0) || !std::isfinite(model.fy) || !(model.fy > 0.0)) {
    return "the focal lengths fx, fy are not finite numbers above 0";
  }
  for (const double value : {model.cx, model.cy, model.skew_ratio, model.aspect_ratio, model.focal_scale}) {
    if (!std::isfinite(value)) return "an intrinsic value is not finite";
  }
  if (model.min_track_length < 0) return "the minimum track length is negative";
  for (int32_t i = 0; i < model.GetFrameCount(); ++i) {
    const VideoFrame& frame = *model.GetFrame(i);
    const std::string name = "frame " + std::to_string(i);
    if (!std::isfinite(frame.focal_scale) || !(frame.focal_scale > 0.0)) {
      return name + ": the focal scale is not a finite number above 0";
    }
    if (!frame.K.allFinite()) return name + ": the intrinsic matrix is not finite";
    if (!frame.pose.allFinite() || !frame.inverse_pose.allFinite()) return name + ": the pose is not finite";
  }
  const int64_t frames = model.GetFrameCount();
  if (model.linker) {
    for (const MatchSet* track : model.linker->all_tracks) {
      const std::string problem = TrackProblem(*track, "automatic", frames);
      if (!problem.empty()) return problem;
    }
  }
  for (const MatchSet* track : model.manual_tracks) {
    const std::string problem = TrackProblem(*track, "manual", frames);
    if (!problem.empty()) return problem;
  }
  return std::string();
}

bool HoldsNonFiniteNumber(const std::string& text) {
  for (size_t at = 0; at + 3 <= text.size(); ++at) {
    // Setting bit 0x20 turns an ASCII capital into its small letter, so NaN and INF match too.
    const char a = static_cast<char>(text[at] | 0x20);
    const char b = static_cast<char>(text[at + 1] | 0x20);
    const char c = static_cast<char>(text[at + 2] | 0x20);
    const bool word = (a == 'n' && b == 'a' && c == 'n') || (a == 'i' && b == 'n' && c == 'f');
    if (!word) continue;
    // A sign may stand before the word, so -inf counts; a letter, digit, underscore or dot may
    // not, so banana and a file name ending in .inf are passed over.
    const bool starts = at == 0 || (!IsWordByte(text[at - 1]) && text[at - 1] != '.');
    const bool ends = at + 3 == text.size() || !IsWordByte(text[at + 3]);
    if (starts && ends) return true;
  }
  return false;
}

ExportCheck ExportCameraFiles(const CameraMotion& model, const std::string& folder) {
  ExportCheck check;
  for (const char* name : {"export.txt", "export.ms", "export.ma"}) {
    const std::string path = (std::filesystem::path(folder) / name).string();
    std::error_code error;
    // A file left by an earlier export would make a refusal look like a write, so it is removed
    // before the call.
    std::filesystem::remove(path, error);
    const bool written = model.Export(path, 3, 1.0);
    const bool exists = std::filesystem::exists(path, error);
    if (written) {
      ++check.written;
      if (!exists) {
        check.problem = std::string(name) + " reported written but is missing";
      } else if (HoldsNonFiniteNumber(ReadFileBytes(path))) {
        check.problem = std::string(name) + " holds nan or inf";
      }
    } else {
      ++check.refused;
      // The Maya scene of a project without frames is the one refusal that leaves its header.
      if (exists && model.GetFrameCount() > 0) check.problem = std::string(name) + " refused but written";
    }
    // The first problem ends the round, so the counts then cover only the formats tried so far.
    if (!check.problem.empty()) return check;
  }
  return check;
}

}  // namespace tirn::test
