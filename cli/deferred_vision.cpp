// The vision-library calls as the pipeline module makes them: through the vision module, opened
// on the first call.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/deferred_module.h"
#include "cli/library_modules.h"

namespace tirn {
namespace {

// The module's calls. Without them no fit or filter can run, and an answer made up in their place
// would pass for a result: the program stops with the reason (nothing is being saved while these
// run, so no file is left half written).
const cli::VisionLibraryCalls& VisionCalls() {
  static const cli::VisionLibraryCalls* const calls = [] {
    std::string why;
    void* entry = OpenModuleEntry(cli::kVisionModuleFile, cli::kVisionModuleEntry, why);
    if (entry == nullptr) {
      std::fflush(stdout);
      std::fprintf(stderr, "tirn-cli: %s\n", why.c_str());
      std::_Exit(1);
    }
    return reinterpret_cast<decltype(&tirn_cli_vision_library)>(entry)();
  }();
  return *calls;
}

}  // namespace

bool FitFundamentalEightPointWithLibrary(const VisionPoints& a, const VisionPoints& b, Mat3& F) {
  return VisionCalls().fundamental_eight_point(a, b, F);
}

bool FitFundamentalRansacWithLibrary(const VisionPoints& a, const VisionPoints& b,
                                     double max_distance, double confidence, Mat3& F,
                                     std::vector<uint8_t>& mask) {
  return VisionCalls().fundamental_ransac(a, b, max_distance, confidence, F, mask);
}

std::vector<Mat4> PlanarPosesWithLibrary(const std::vector<Eigen::Vector2d>& a,
                                         const std::vector<Eigen::Vector2d>& b,
                                         double max_distance, double min_inlier_share) {
  return VisionCalls().planar_poses(a, b, max_distance, min_inlier_share);
}

}  // namespace tirn
