// Kit scenes for the focal-variable fits: per-frame focal scales over one shared stored K.
#include "support/focal_scenes.h"

#include <cmath>

#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/video_frame.h"
#include "support/kit_random.h"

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

void JitterFocalScales(double jitter, uint64_t seed, CameraMotion* model) {
  KitRandom random(HashInts(seed, 23, 0));
  for (VideoFrame* frame : model->frames) {
    frame->focal_scale *= 1.0 + jitter * random.Normal();
    frame->UpdateNormalizedCoordinates();
  }
}

double FocalSecondDifferenceRms(const CameraMotion& model, int first, int last) {
  auto focal = [&](int f) {
    const VideoFrame* frame = model.GetFrame(f);
    return std::fabs(frame->focal_scale * frame->K(0, 0));
  };
  double sum = 0.0;
  int count = 0;
  for (int f = first + 1; f < last; ++f, ++count) {
    sum += std::pow(2.0 * focal(f) - focal(f - 1) - focal(f + 1), 2);
  }
  return count > 0 ? std::sqrt(sum / count) : 0.0;
}

double SequenceReprojectionRmse(const CameraMotion& model) {
  double sum = 0.0;
  int count = 0;
  for (const VideoFrame* frame : model.frames) {
    for (const FeaturePoint& feature : frame->features) {
      if (feature.track == nullptr || !feature.track->HasPoint()) continue;
      sum += std::pow(frame->ComputeReprojectionError(feature), 2);
      ++count;
    }
  }
  return std::sqrt(sum / count);
}

}  // namespace tirn::kit
