// Single-frame fits of a frame's rotation (and focal scale) against its reconstructed points with
// the translation, or the camera centre, held.
#include "pose/fixed_translation_fit.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "estimation/optimizer_lm.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"
#include "pose/residuals_rotation.h"

using tirn::Mat3;
using tirn::Vec3;
using tirn::VecX;

namespace {

VecX FocalAndAngles(double focal, const Vec3& angles) {
  VecX x(4);
  x << focal, angles[0], angles[1], angles[2];
  return x;
}

// The steps every fit shares: the "before" line, the optimisation and the "after" line, with the
// parameter vector printed as well when asked. Returns the RMSE after the fit, measured with the
// focal length from before it.
template <class Cost>
double RunFixedTranslationFit(const VideoFrame& frame, Cost& cost, VecX& x, int iterations,
                              const char* title, bool print_parameters) {
  ZOptimizerLM optimizer;
  optimizer.max_iterations = iterations;
  const double focal = tirn::EffectiveFocalLength(frame);
  std::printf("%s", title);
  std::printf("no:%d bef:%.7lf\t", frame.frame_number, cost.RootMeanSquare(x) * focal);
  if (print_parameters) std::printf("bef x:%f,%f,%f,%f\n", x[0], x[1], x[2], x[3]);
  double final_cost = 0.0;
  optimizer.Optimize(&cost, x, &final_cost);
  const double after = cost.RootMeanSquare(x) * focal;
  std::printf("aft:%.7lf\n", after);
  if (print_parameters) std::printf("aft x:%f,%f,%f,%f\n", x[0], x[1], x[2], x[3]);
  return after;
}

// Multiplies the frame's focal scale by the fitted factor and refreshes its normalised coordinates.
void ApplyFocalFactor(VideoFrame& frame, double factor) {
  frame.focal_scale *= factor;
  frame.UpdateNormalizedCoordinates();
}

}  // namespace

double OptimizeFR_FixT(StructureMotion* model, int32_t frame_index) {
  VideoFrame& frame = *model->GetFrame(frame_index);
  const std::vector<FeaturePoint*> features = tirn::FeaturesWithPoints(frame, true);
  if (features.empty()) return std::numeric_limits<double>::quiet_NaN();
  const Vec3 t0 = frame.GetTranslation();
  ZFRFixT_3DKnownExpress cost;
  for (FeaturePoint* f : features) cost.AddObservation(f);
  cost.SetTranslation(t0[0], t0[1], t0[2]);
  VecX x = FocalAndAngles(1.0, tirn::EulerZYXFromRotation(frame.GetRotation()));
  const double after = RunFixedTranslationFit(frame, cost, x, 30, "OptimizeFR_FixT:\n", true);

  ApplyFocalFactor(frame, x[0]);
  frame.SetRotation(tirn::RotationFromEulerZYX(x[1], x[2], x[3]));
  std::printf("focal length:%f", tirn::EffectiveFocalLength(frame));
  return after;
}

double OptimizeR_FixFT(StructureMotion* model, int32_t frame_index) {
  VideoFrame& frame = *model->GetFrame(frame_index);
  const std::vector<FeaturePoint*> features = tirn::FeaturesWithPoints(frame, true);
  if (features.empty()) return std::numeric_limits<double>::quiet_NaN();
  const Vec3 t0 = frame.GetTranslation();
  ZOptRFixFT_Express cost;
  for (FeaturePoint* f : features) cost.AddObservation(f);
  cost.SetTranslation(t0[0], t0[1], t0[2]);
  VecX x = tirn::EulerZYXFromRotation(frame.GetRotation());
  const double after = RunFixedTranslationFit(frame, cost, x, 30, "OptimizeR_FixFT:\n", false);

  frame.SetRotation(tirn::RotationFromEulerZYX(x[0], x[1], x[2]));
  std::printf("focal length:%f", tirn::EffectiveFocalLength(frame));
  return after;
}

double OptimizeFR_FixTRel(StructureMotion* model, int32_t frame_index) {
  VideoFrame& frame = *model->GetFrame(frame_index);
  const std::vector<FeaturePoint*> features = tirn::FeaturesWithPoints(frame, true);
  if (features.empty()) return std::numeric_limits<double>::quiet_NaN();
  const Mat3 R0 = frame.GetRotation();
  const Vec3 t0 = frame.GetTranslation();
  ZFRFixT_Rel3DKnownExpress cost;
  for (const FeaturePoint* f : features) {
    // The point in the camera's coordinates, times its depth: with t = 0 the depth cancels in
    // both ratios, so the fit turns the camera about its own centre.
    const Vec3 p = R0 * f->track->GetPoint() + t0;
    cost.AddObservation(f->normalized_x, f->normalized_y, p[0] * p[2], p[1] * p[2], p[2] * p[2]);
  }
  cost.SetTranslation(0.0, 0.0, 0.0);
  VecX x = FocalAndAngles(1.0, Vec3::Zero());
  const double after = RunFixedTranslationFit(frame, cost, x, 100, "OptimizeFR_FixT:\n", false);

  ApplyFocalFactor(frame, x[0]);
  const Mat3 dR = tirn::RotationFromEulerZYX(x[1], x[2], x[3]);
  frame.SetPose(dR * R0, dR * t0);
  std::printf("focal length:%f", tirn::EffectiveFocalLength(frame));
  return after;
}
