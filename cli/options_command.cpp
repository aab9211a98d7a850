// tirn-cli options: creates a project model and prints its options with their defaults.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "model/camera_motion.h"

namespace tirn::cli {

namespace {

const char* YesNo(bool b) { return b ? "yes" : "no"; }

std::string Keyword(int32_t flags, int32_t known, const char* name) {
  const char* const kinds[3] = {"KNOWN", "CONSTANT", "VARIABLE"};
  for (int k = 0; k < 3; ++k)
    if (flags & (known << k)) return std::string(name) + "_" + kinds[k];
  return std::string(name) + "_UNSET";
}

void Row(const char* label, const std::string& value) { std::printf("%-36s %s\n", label, value.c_str()); }

std::string Number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

}  // namespace

int RunOptionsCommand(const Args& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "tirn-cli options: takes no arguments\n");
    return 2;
  }
  const CameraMotion model;
  char flags[32];
  std::snprintf(flags, sizeof flags, "0x%04x", static_cast<unsigned>(model.camera_model));
  char status[32];
  std::snprintf(status, sizeof status, "0x%x", static_cast<unsigned>(model.GetStatus()));

  std::printf("Camera model\n");
  Row("motion type", model.motion_type == FREE_MOVE ? "FREE_MOVE" : "ROTATION_ONLY");
  Row("camera-model flags",
      std::string(flags) + " (" + Keyword(model.camera_model, FOCAL_KNOWN, "FOCAL") + " " +
          Keyword(model.camera_model, ASPECT_KNOWN, "ASPECT") + " " +
          Keyword(model.camera_model, PRINCIPAL_KNOWN, "PRINCIPAL") + " " +
          Keyword(model.camera_model, SKEW_KNOWN, "SKEW") + ")");
  Row("focal estimated", YesNo(model.focal_estimated == 1));
  std::printf("\nShared intrinsics\n");
  Row("fx (pixels)", Number(model.fx));
  Row("fy (pixels)", Number(model.fy));
  Row("cx, cy (pixels)", "(width - 1) / 2, (height - 1) / 2 of the first picture");
  Row("skew ratio", Number(model.skew_ratio));
  Row("focal scale", Number(model.focal_scale));
  Row("aspect ratio", Number(model.aspect_ratio));
  Row("focal on import (pixels)", "1.586 x image width");
  std::printf("\nTracking\n");
  Row("Minimum Track Length", std::to_string(model.min_track_length));
  std::printf("\nCamera solve\n");
  Row("Full Bundle Adjust", YesNo(model.full_adjustment));
  Row("Optimize Initial Frames Selection", YesNo(model.optimize_initial_frames));
  Row("Smoothness Constraint", YesNo(model.smoothness_constraint));
  Row("smoothness weight", Number(model.smoothness_weight));
  Row("manual-track weight", Number(model.manual_track_weight));
  Row("Iteration Number", std::to_string(model.full_adjust_iterations));
  std::printf("\nProject\n");
  Row("Feature Descriptor (save)", YesNo(model.save_descriptors));
  Row("status word", std::string(status) + (model.IsBusy() ? " (busy)" : " (idle)"));
  return 0;
}

}  // namespace tirn::cli
