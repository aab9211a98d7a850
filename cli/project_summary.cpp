// What tirn-cli prints about a loaded or saved project, and the paths of its command lines.
#include "cli/project_summary.h"

#include <cstdio>
#include <filesystem>

#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/picture_size.h"
#include "model/posed_frames.h"
#include "model/track_linker.h"
#include "model/video_frame.h"

namespace tirn::cli {

std::string AbsoluteFromHere(const std::string& path) {
  if (path.empty()) return path;
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

void PrintProjectSummary(const CameraMotion& model) {
  int32_t with_point = 0;
  int32_t with_descriptor = 0;
  size_t automatic = 0;
  size_t selected = 0;
  if (model.linker) {
    automatic = model.linker->all_tracks.size();
    selected = model.linker->selected_tracks.size();
    for (const MatchSet* track : model.linker->all_tracks) {
      if (track->HasPoint()) ++with_point;
      const auto* described = dynamic_cast<const DescriptorMatchSet*>(track);
      if (described && described->GetDescriptor()) ++with_descriptor;
    }
  }
  // Frame 0 keeps the identity pose of the world frame it fixes: a camera is set when the solve
  // posed its frame, whatever the pose.
  size_t cameras_set = 0;
  if (model.IsCameraSolved()) {
    for (int32_t f : PosedFrames(model)) cameras_set += model.GetFrame(f)->pose.allFinite() ? 1 : 0;
  }
  // The project keeps the size read from its first picture; frames read on their own keep theirs.
  int32_t width = model.image_width;
  int32_t height = model.image_height;
  if ((width <= 0 || height <= 0) && model.GetFrameCount() > 0) {
    width = model.GetFrame(0)->width;
    height = model.GetFrame(0)->height;
  }
  std::string size = "no pictures";
  if (width > 0 && height > 0) {
    size = std::to_string(width) + "x" + std::to_string(height);
  } else if (model.GetFrameCount() > 0) {
    size = MissingPictureSize(model);
    if (size.empty()) size = "the picture size is unknown";
  }
  std::printf("project:       %s\n", model.project_path.c_str());
  std::printf("sequence:      %s\n", model.sequence_pattern.c_str());
  std::printf("frames:        %d (%d to %d, step %d), %s\n", model.GetFrameCount(), model.first_frame,
              model.last_frame, model.frame_step, size.c_str());
  std::printf("motion:        %s, camera model 0x%04x\n",
              model.motion_type == FREE_MOVE ? "FREE_MOVE" : "ROTATION_ONLY",
              static_cast<unsigned>(model.camera_model));
  std::printf("intrinsics:    fx %.7f fy %.7f cx %.7f cy %.7f skew %.7f aspect %.7f\n", model.fx,
              model.fy, model.cx, model.cy, model.skew_ratio, model.aspect_ratio);
  std::printf("tracks:        %zu automatic (%zu selected, %d with a point, %d with a descriptor), "
              "%zu manual\n",
              automatic, selected, with_point, with_descriptor, model.manual_tracks.size());
  std::printf("colours:       %zu\n", model.track_colors.size());
  std::printf("min length:    %d\n", model.min_track_length);
  std::printf("cameras set:   %zu of %d\n", cameras_set, model.GetFrameCount());
}

}  // namespace tirn::cli
