// The three steps of a video stabilisation.
#include "advanced/stabilisation_steps.h"

#include <cstdio>

#include "advanced/numbered_picture_output.h"
#include "advanced/video_stabilization_manager.h"
#include "base/timing.h"
#include "model/camera_frame.h"
#include "model/camera_motion.h"

namespace tirn {
namespace {

// The process-wide manager, or a local one when the start-up step has not made it (it has no
// state, so either serves).
const SysManger::CVideoStabilizationManger& Manager() {
  static const SysManger::CVideoStabilizationManger fallback;
  const SysManger::CVideoStabilizationManger* manager = GlobalStabilizationManager();
  return manager ? *manager : fallback;
}

}  // namespace

// Only the camera path needs a solved camera as well as tracks; every other value asks for tracks
// alone. A project with tracks but no solved camera therefore gets a message for
// kStabiliseCameraPath and an empty string for kStabiliseAffine.
std::string MissingForMotionModel(const CameraMotion& model, int motion_model) {
  if (motion_model == kStabiliseCameraPath) {
    return model.HasTracks() && model.IsCameraSolved() ? "" : kTrackAndSolveFirst;
  }
  return model.HasTracks() ? "" : kTrackFirst;
}

std::string OutputOverwritingTheSequence(const CameraMotion& model,
                                         const StabilisationSettings& settings) {
  // One output name per frame is built from the output file and compared with the pictures the
  // frames come from, so the question has to be asked before step 3 writes anything.
  return OutputOverwritingASource(NumberedPicturePaths(model.GetFrameCount(), settings.output_file),
                                  FramePictureFiles(model));
}

int RunMotionFiltering(CameraMotion& model, const StabilisationSettings& settings) {
  switch (settings.motion_model) {
    case kStabiliseCameraPath:
      Manager().Stabilize3D(model, settings.rotation_weight, settings.zoom_weight,
                            settings.translation_weight);
      // The 3D smoothing estimates no motion between frame pairs, so it has no still pairs to
      // report.
      return 0;
    case kStabiliseHomography:
      return Manager().EstimateHomographyMotion(model);
    case kStabiliseAffine:
      return Manager().EstimateAffineMotion(model);
    default:
      return 0;
  }
}

bool RunMotionCompensation(CameraMotion& model, const StabilisationSettings& settings) {
  if (settings.motion_model == kStabiliseCameraPath) {
    for (VideoFrame* frame : model.frames) {
      auto* camera_frame = dynamic_cast<CameraFrame*>(frame);
      // The list holds VideoFrame pointers; one that is not a CameraFrame casts to null and gets
      // no warp.
      if (camera_frame == nullptr) continue;
      // RunViewWarpingOutput makes the same choice from the same setting, so keep both tests alike
      // and view_warping unchanged between the two steps.
      if (settings.view_warping == kWarpConstantDepth) {
        camera_frame->ComputeConstantDepthHomography();
      } else {
        camera_frame->ComputePlanarImpostorHomography();
      }
    }
    return true;
  }
  // An empty sequence succeeds here, before the range is looked at.
  if (model.GetFrameCount() == 0) return true;
  return Manager().FilterMotion(model, settings.range);
}

PictureSequenceReport RunViewWarpingOutput(CameraMotion& model,
                                           const StabilisationSettings& settings) {
  const double started = WallClockSeconds();
  PictureSequenceReport report;
  if (settings.motion_model == kStabiliseCameraPath) {
    report = settings.view_warping == kWarpConstantDepth
                 ? Manager().OutputConstantDepthFrames(model, settings.output_file)
                 : Manager().OutputPlanarImpostorFrames(model, settings.output_file);
  } else {
    report = Manager().OutputWarpedFrames(model, settings.output_file);
  }
  // Printed whatever the report says, failures included.
  std::printf("Warping and Save time: %f seconds\n", WallClockSeconds() - started);
  return report;
}

}  // namespace tirn
