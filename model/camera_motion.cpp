// The project object: construction, clearing, frame creation, keywords and project title.
#include "model/camera_motion.h"

#include "model/camera_frame.h"
#include "model/match_set.h"
#include "model/track_file_parser.h"
#include "model/track_linker.h"

CameraMotion::CameraMotion() {
  save_descriptors = true;
  track_colors.clear();
  Initialize();
  project_path.clear();
  project_title.clear();
}

CameraMotion::~CameraMotion() {
  Clear();
  delete text_parser;
  text_parser = nullptr;
}

bool CameraMotion::Clear() {
  ClearFeatureTracks();
  for (VideoFrame* f : frames) delete f;
  frames.clear();
  // The manual tracks belong to the project being replaced: kept, the next save would write them
  // into the new project's file. The frames holding their features are gone already.
  for (MatchSet* t : manual_tracks) delete t;
  manual_tracks.clear();
  linked_key_frames.clear();
  track_colors.clear();
  tracking_report = tirn::TrackingRunReport();
  return true;
}

bool CameraMotion::CreateFrames(int32_t count) {
  Clear();
  if (count < 0) count = 0;
  frames.resize(static_cast<size_t>(count), nullptr);
  for (int32_t i = 0; i < count; ++i) {
    frames[i] = new CameraFrame(this);
    frames[i]->frame_number = i;
  }
  return true;
}

namespace {

// Keyword of the lowest set bit among the three of a nibble; nothing when none is set.
void WriteNibbleKeyword(std::FILE* file, int32_t flags, int32_t known, const char* const names[3]) {
  for (int k = 0; k < 3; ++k) {
    if (flags & (known << k)) {
      std::fputs(names[k], file);
      return;
    }
  }
}

}  // namespace

void CameraMotion::WriteModelKeywords(std::FILE* file) const {
  std::fputs(motion_type == FREE_MOVE ? "FREE_MOVE\n" : "ROTATION_ONLY\n", file);
  static const char* const kFocal[3] = {"FOCAL_KNOWN\n", "FOCAL_CONSTANT\n", "FOCAL_VARIABLE\n"};
  static const char* const kPrincipal[3] = {"PRINCIPAL_KNOWN\n", "PRINCIPAL_CONSTANT\n",
                                            "PRINCIPAL_VARIABLE\n"};
  static const char* const kSkew[3] = {"SKEW_KNOWN\n", "SKEW_CONSTANT\n", "SKEW_VARIABLE\n"};
  WriteNibbleKeyword(file, camera_model, FOCAL_KNOWN, kFocal);
  WriteNibbleKeyword(file, camera_model, PRINCIPAL_KNOWN, kPrincipal);
  WriteNibbleKeyword(file, camera_model, SKEW_KNOWN, kSkew);
  // The aspect ratio has no keyword line.
}

void CameraMotion::UpdateProjectTitle() {
  const size_t dot = project_path.rfind('.');
  if (dot == std::string::npos) {
    project_title.clear();
    return;
  }
  std::string stem = project_path.substr(0, dot);
  for (char& c : stem)
    if (c == '\\') c = '/';
  const size_t slash = stem.rfind('/');
  project_title = slash == std::string::npos ? stem : stem.substr(slash + 1);
}

bool CameraMotion::IsCameraSolved() const {
  if (frames.empty()) return false;
  return frames.back()->pose != Eigen::Matrix4d::Identity();
}
