// Kit scenes for the focal-variable fits: per-frame focal scales over one shared stored K.
#include "support/focal_scenes.h"

#include <cmath>

#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/video_frame.h"
#include "pose/pose_fit.h"
#include "support/kit_random.h"

namespace tirn::kit {

// Carries each frame's focal length as a scale over one shared K, disturbs those scales on
// request, and measures the result. Scales are ratios to the model's fx: a true fx of 1200 over a
// model fx of 1000 gives 1.2. ShareStoredIntrinsics therefore comes first, since the jitter
// multiplies scales already in place, and the measuring functions only read the model.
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

void JitterFocalLengthsAndRefitPoses(double jitter, uint64_t seed, CameraMotion* model) {
  KitRandom random(HashInts(seed, 23, 0));
  for (int f = 0; f < model->GetFrameCount(); ++f) {
    VideoFrame* frame = model->GetFrame(f);
    // One draw per frame, in frame order, so the seed fixes which frame gets which error. With
    // jitter 0.01 and a draw of -2, a scale of 1.2 becomes 1.176.
    frame->focal_scale *= 1.0 + jitter * random.Normal();
    frame->UpdateNormalizedCoordinates();
    OptimizeFramePose(model, f, frame->pose, false, 4.0, 10);
  }
  model->UpdateInversePoses();
}

std::vector<double> FocalLengthsPx(const CameraMotion& model) {
  std::vector<double> focal;
  // The absolute value lets a negative scale or K00 still count as a length.
  for (const VideoFrame* frame : model.frames) focal.push_back(std::fabs(frame->focal_scale * frame->K(0, 0)));
  return focal;
}

std::vector<double> TrueFocalLengthsPx(const ModelTruth& truth) {
  std::vector<double> focal;
  for (const Camera& camera : truth.cameras) focal.push_back(camera.K(0, 0));
  return focal;
}

double SecondDifferenceRms(const std::vector<double>& values) {
  double sum = 0.0;
  int count = 0;
  // Only interior values have both neighbours: 1, 2, 4 gives the single term 4 - 1 - 4 = -1.
  // Writing i + 1 < size() avoids the unsigned wrap that size() - 1 has on an empty series.
  for (size_t i = 1; i + 1 < values.size(); ++i, ++count) {
    sum += std::pow(2.0 * values[i] - values[i - 1] - values[i + 1], 2);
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
  // With no feature counted this is 0.0 / 0, so the result cannot pass for a perfect fit of 0.
  return std::sqrt(sum / count);
}

}  // namespace tirn::kit
