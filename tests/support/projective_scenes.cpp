// Projective reconstructions made from a metric one.
#include "support/projective_scenes.h"

#include "model/camera_motion.h"
#include "model/video_frame.h"
#include "support/kit_random.h"

namespace tirn::kit {

// Turns a metric reconstruction into a projective one. Poses are multiplied by G and points by its
// inverse, so projections stay the same apart from the perturbation. MakeProjectiveStart needs at
// least one key and one scale.
Mat4 ProjectiveTransformG(const Vec3& g) {
  Mat4 G = Mat4::Identity();
  G.block<1, 3>(3, 0) = g.transpose();
  return G;
}

void MakeProjectiveStart(CameraMotion* model, const std::vector<int32_t>& keys,
                         const ProjectiveStartOptions& options, ProjectiveStartTruth* truth) {
  model->AlignWorldToFrame(keys[0]);
  const Mat4 G = ProjectiveTransformG(options.g);
  KitRandom random(HashInts(options.seed, 19, 3));
  if (truth != nullptr) {
    truth->metric_poses.clear();
    truth->g = G;
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    VideoFrame* frame = model->GetFrame(keys[i]);
    if (truth != nullptr) truth->metric_poses.push_back(frame->pose);
    // The reference pose keeps its value, unscaled and unperturbed.
    if (i == 0) continue;
    // With seven scales, the keys at 1 and 8 both get the first.
    const double scale = options.scales[(i - 1) % options.scales.size()];
    Mat4 P = scale * frame->pose * G;
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 4; ++c) P(r, c) *= 1.0 + options.perturbation * random.Uniform(-1.0, 1.0);
    }
    frame->pose.topRows<3>() = P.topRows<3>();
  }
  // Negating g inverts G exactly, as only its last row differs from the identity.
  const Mat4 G_inverse = ProjectiveTransformG(-options.g);
  model->TransformTrackPoints(G_inverse);
}

std::vector<double> SpreadProjectiveScales() { return {0.5, -1.5, 3.0, -0.5, 2.0, -3.0, 1.0}; }

}  // namespace tirn::kit
