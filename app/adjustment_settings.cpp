// The high-RMSE threshold of the bundle adjustment, read and written where the adjustment keeps
// it. Until the adjustment's tunables are part of the build, a process-wide value of the same
// start value stands in for it here, and only here.
#include "app/adjustment_settings.h"

#if __has_include("bundle/bundle_tunables.h")
#include "bundle/bundle_tunables.h"

namespace tirn {

double GetHighRmseThreshold() { return BundleTunables().HighRMSEThreshold; }
void SetHighRmseThreshold(double pixels) { BundleTunables().HighRMSEThreshold = pixels; }

}  // namespace tirn

#else
#include <atomic>

namespace tirn {

namespace {
std::atomic<double> high_rmse_threshold_px{4.0};
}  // namespace

double GetHighRmseThreshold() { return high_rmse_threshold_px; }
void SetHighRmseThreshold(double pixels) { high_rmse_threshold_px = pixels; }

}  // namespace tirn
#endif
