// Kit scenes for the focal-variable fits: per-frame focal scales over one shared stored K.
#include "support/focal_scenes.h"

#include "model/camera_motion.h"
#include "model/video_frame.h"

namespace tirn::kit {

double TrueFocalScale(const ModelTruth& truth, const CameraMotion& model, int frame) {
  return truth.cameras[frame].K(0, 0) / model.fx;
}

void ShareStoredIntrinsics(const ModelTruth& truth, CameraMotion* model) {
  const Eigen::Matrix3d shared = model->GetIntrinsicMatrix();
  for (int f = 0; f < model->GetFrameCount(); ++f) {
    VideoFrame* frame = model->GetFrame(f);
    frame->K = shared;
    frame->focal_scale = TrueFocalScale(truth, *model, f);
    frame->UpdateNormalizedCoordinates();
  }
}

}  // namespace tirn::kit
