// tirn-cli options: creates a project model and prints its options with their defaults.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/cli_output.h"
#include "model/camera_motion.h"

namespace tirn::cli {

namespace {

// Prints the defaults of a project model by constructing a CameraMotion and reading its members,
// so the rows follow the model's own initial values; only the principal point and the import focal
// are fixed text. RunOptionsCommand first formats the flag word and the status word as
// hexadecimal, then prints the sections in turn, with the helpers here turning booleans and flag
// groups into words. No project is loaded or saved. The exit code is 2 when an argument is given
// and 0 otherwise.
const char* YesNo(bool b) { return b ? "yes" : "no"; }

// Tests three adjacent bits of flags, starting at known. With known 0x10, flags 0x20 fail at k = 0
// and match at k = 1, which gives name_CONSTANT. When several bits of a group are set the lowest
// one decides.
std::string Keyword(int32_t flags, int32_t known, const char* name) {
  const char* const kinds[3] = {"KNOWN", "CONSTANT", "VARIABLE"};
  for (int k = 0; k < 3; ++k)
    if (flags & (known << k)) return std::string(name) + "_" + kinds[k];
  return std::string(name) + "_UNSET";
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
  PrintRow(36, "motion type", model.motion_type == FREE_MOVE ? "FREE_MOVE" : "ROTATION_ONLY");
  PrintRow(36, "camera-model flags",
      std::string(flags) + " (" + Keyword(model.camera_model, FOCAL_KNOWN, "FOCAL") + " " +
          Keyword(model.camera_model, ASPECT_KNOWN, "ASPECT") + " " +
          Keyword(model.camera_model, PRINCIPAL_KNOWN, "PRINCIPAL") + " " +
          Keyword(model.camera_model, SKEW_KNOWN, "SKEW") + ")");
  PrintRow(36, "focal estimated", YesNo(model.focal_estimated == 1));
  std::printf("\nShared intrinsics\n");
  PrintRow(36, "fx (pixels)", FormatNumber(model.fx));
  PrintRow(36, "fy (pixels)", FormatNumber(model.fy));
  // Given as a formula because no sequence was set up on this model. A 1920 x 1080 picture would
  // give 959.5 and 539.5.
  PrintRow(36, "cx, cy (pixels)", "(width - 1) / 2, (height - 1) / 2 of the first picture");
  PrintRow(36, "skew ratio", FormatNumber(model.skew_ratio));
  PrintRow(36, "focal scale", FormatNumber(model.focal_scale));
  PrintRow(36, "aspect ratio", FormatNumber(model.aspect_ratio));
  PrintRow(36, "focal on import (pixels)", "1.586 x image width");
  std::printf("\nTracking\n");
  PrintRow(36, "Minimum Track Length", std::to_string(model.min_track_length));
  std::printf("\nCamera solve\n");
  PrintRow(36, "Full Bundle Adjust", YesNo(model.full_adjustment));
  PrintRow(36, "Optimize Initial Frames Selection", YesNo(model.optimize_initial_frames));
  PrintRow(36, "Smoothness Constraint", YesNo(model.smoothness_constraint));
  PrintRow(36, "smoothness weight", FormatNumber(model.smoothness_weight));
  PrintRow(36, "manual-track weight", FormatNumber(model.manual_track_weight));
  PrintRow(36, "Iteration Number", std::to_string(model.full_adjust_iterations));
  std::printf("\nProject\n");
  PrintRow(36, "Feature Descriptor (save)", YesNo(model.save_descriptors));
  PrintRow(36, "status word", std::string(status) + (model.IsBusy() ? " (busy)" : " (idle)"));
  return 0;
}

}  // namespace tirn::cli
