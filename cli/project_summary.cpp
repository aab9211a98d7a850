// What tirn-cli prints about a loaded or saved project, and the paths of its command lines.
#include "cli/project_summary.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>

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

namespace {

// The size a PNG file's header gives (its IHDR chunk comes first), without decoding the picture:
// the project commands do not load the picture library. Nothing for another format or a file
// that cannot be read.
std::optional<std::pair<uint32_t, uint32_t>> PngHeaderSize(const std::string& path) {
  unsigned char head[24] = {};
  std::ifstream file(path, std::ios::binary);
  if (!file.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (std::memcmp(head, kSignature, 8) != 0 || std::memcmp(head + 12, "IHDR", 4) != 0) return std::nullopt;
  auto big_endian = [&](int at) {
    return uint32_t{head[at]} << 24 | uint32_t{head[at + 1]} << 16 | uint32_t{head[at + 2]} << 8 | head[at + 3];
  };
  return std::pair{big_endian(16), big_endian(20)};
}

// "WxH" of the project's pictures: the size read when the project was opened, else that of its
// first picture's header; otherwise why it is unknown.
std::string PictureSizeText(const CameraMotion& model) {
  if (model.GetFrameCount() == 0) return "no pictures";
  int64_t width = model.image_width;
  int64_t height = model.image_height;
  if (width <= 0 || height <= 0) {
    width = model.GetFrame(0)->width;
    height = model.GetFrame(0)->height;
  }
  const std::string& first = model.sequence_pattern.empty() ? model.GetFrame(0)->image_file_name
                                                            : model.sequence_pattern;
  if (width <= 0 || height <= 0) {
    if (const auto header = PngHeaderSize(first); header && header->first > 0 && header->second > 0) {
      width = header->first;
      height = header->second;
    }
  }
  if (width > 0 && height > 0) return std::to_string(width) + "x" + std::to_string(height);
  std::error_code error;
  if (std::filesystem::is_regular_file(first, error)) {
    return "the picture size is unknown: the first picture " + first + " is read only by the pipeline commands";
  }
  const std::string missing = MissingPictureSize(model);
  return missing.empty() ? "the picture size is unknown" : missing;
}

}  // namespace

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
  const std::string size = PictureSizeText(model);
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
