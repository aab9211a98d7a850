// Image-sequence set-up: frames for a numbered file name and a frame range.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/string_helpers.h"
#include "image/picture.h"
#include "model/camera_frame.h"
#include "model/camera_motion.h"
#include "model/project_data.h"

// Frame i shows the pattern's file with first + i * step added to the number of its digit run.
// Only frame 0's picture is read here: it gives the image size and the default intrinsics. When it
// cannot be read the frames are still made and named (a project whose pictures moved keeps its
// tracks and cameras), the size stays 0 x 0, the intrinsics keep their values instead of becoming
// a zero focal length, and the result is false.
bool CameraMotion::SetupImageSequence(ImageSequenceSettings settings) {
  if (settings.step < 1) settings.step = 1;
  const int64_t count = (int64_t{settings.last} - settings.first) / settings.step + 1;
  // The frames are made before any picture is read: a range of billions would take all memory.
  if (count > tirn::kMaxProjectFrames) {
    std::printf("Image sequence %d..%d step %d has too many frames (a project holds at most %lld).\n",
                settings.first, settings.last, settings.step,
                static_cast<long long>(tirn::kMaxProjectFrames));
    return false;
  }
  if (count <= 0) {
    Clear();
    if (GetFrameCount() < min_track_length) SetMinTrackLength(GetFrameCount());
    return true;
  }
  CreateFrames(static_cast<int32_t>(count));

  sequence_pattern = settings.pattern;
  VideoFrame* first = frames[0];
  first->image_file_name = settings.pattern;
  const bool picture_read = first->LoadImage();
  image_width = first->width;
  image_height = first->height;
  if (picture_read) {
    fx = fy = 1.586 * image_width;
    cx = (image_width - 1) * 0.5;
    cy = (image_height - 1) * 0.5;
  }
  const Eigen::Matrix3d K = GetIntrinsicMatrix();

  std::string name = settings.pattern;
  OffsetFileNameFrameNumber(name, settings.first);
  for (VideoFrame* frame : frames) {
    frame->image_file_name = name;
    frame->SetIntrinsicMatrix(K);
    OffsetFileNameFrameNumber(name, settings.step);
  }
  for (size_t i = 1; i < frames.size(); ++i) {
    frames[i]->width = image_width;
    frames[i]->height = image_height;
  }
  first_frame = settings.first;
  last_frame = settings.last;
  frame_step = settings.step;

  if (GetFrameCount() < min_track_length) SetMinTrackLength(GetFrameCount());
  return picture_read;
}

namespace {

std::string InFolder(const std::string& folder, const std::string& path) {
  return (std::filesystem::path(folder) / std::filesystem::path(path).filename()).string();
}

}  // namespace

std::string CameraMotion::PictureFolder() const {
  const std::string& any = frames.empty() ? sequence_pattern : frames.front()->image_file_name;
  return std::filesystem::path(any).parent_path().string();
}

bool CameraMotion::RelinkPictures(const std::string& folder) {
  if (frames.empty() || folder.empty()) return false;
  const std::string first = InFolder(folder, frames.front()->image_file_name);
  std::error_code error;
  if (!std::filesystem::is_regular_file(first, error)) {
    std::printf("%s is not in %s: the pictures stay where they were looked for.\n",
                std::filesystem::path(first).filename().c_str(), folder.c_str());
    return false;
  }
  sequence_pattern = InFolder(folder, sequence_pattern);
  for (VideoFrame* frame : frames) frame->image_file_name = InFolder(folder, frame->image_file_name);
  tirn::Picture picture;
  if ((image_width <= 0 || image_height <= 0) && picture.Load(first)) {
    image_width = picture.Width();
    image_height = picture.Height();
  }
  for (VideoFrame* frame : frames) {
    if (frame->width <= 0 || frame->height <= 0) {
      frame->width = image_width;
      frame->height = image_height;
    }
  }
  return true;
}
