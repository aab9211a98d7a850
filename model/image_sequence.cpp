// Image-sequence set-up: frames for a numbered file name and a frame range.
#include "model/camera_frame.h"
#include "model/camera_motion.h"

// Frame numbering of the file names and picture loading come with the picture support; until
// then only frame 0 carries the pattern as its file name.
bool CameraMotion::SetupImageSequence(ImageSequenceSettings settings) {
  if (settings.step < 1) settings.step = 1;
  const int32_t count = (settings.last - settings.first) / settings.step + 1;
  if (count > 0) {
    CreateFrames(count);
  } else {
    Clear();
  }
  if (count > 0) {
    sequence_pattern = settings.pattern;
    VideoFrame* first = frames[0];
    first->image_file_name = settings.pattern;
    first->LoadImage();
    image_width = first->width;
    image_height = first->height;
    fx = fy = 1.586 * image_width;
    cx = (image_width - 1) * 0.5;
    cy = (image_height - 1) * 0.5;
    const Eigen::Matrix3d K = GetIntrinsicMatrix();
    for (VideoFrame* f : frames) {
      f->SetIntrinsicMatrix(K);
      f->width = image_width;
      f->height = image_height;
    }
    first_frame = settings.first;
    last_frame = settings.last;
    frame_step = settings.step;
  }
  if (GetFrameCount() < min_track_length) SetMinTrackLength(GetFrameCount());
  return true;
}
