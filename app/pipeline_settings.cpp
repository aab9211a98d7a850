// The option dialogs' settings in the settings store.
#include "app/pipeline_settings.h"

#include <algorithm>

#include "bundle/bundle_tunables.h"
#include "model/camera_motion.h"
#include "model/general_parameter.h"
#include "tracking/feature_tracking_manager.h"

namespace tirn {

namespace {

// Keys, named after the dialogs' labels.
constexpr const char kAlgorithm[] = "Feature Algorithm";  // 0 SIFT, 1 KLT, 2 hybrid
// These strings are what the store is searched for, and loading and storing share them. Changing
// one leaves values saved under the old text unread, so the setting keeps its current value at the
// next load.
constexpr const char kMaxFeatureCount[] = "Maximum Feature Count";
constexpr const char kQuality[] = "Feature Quality";
constexpr const char kMinFeatureDistance[] = "Minimum Feature Distance";
constexpr const char kEnableFilter[] = "Enable Filter";
constexpr const char kPresmoothSigma[] = "Image Presmooth Sigma";
constexpr const char kStartOctaveSigma[] = "Start Octave Sigma";
constexpr const char kMinTrackLength[] = "Minimum Track Length";
constexpr const char kOptimizeInitialFrames[] = "Optimize Initial Frames Selection";
constexpr const char kSmoothnessConstraint[] = "Smoothness Constraint";
constexpr const char kSmoothnessWeight[] = "Smoothness Weight";
constexpr const char kManualTrackWeight[] = "Manual Track Weight";
constexpr const char kIterationNumber[] = "Iteration Number";
constexpr const char kFullBundleAdjust[] = "Full Bundle Adjust";
constexpr const char kHighRmseThreshold[] = "High RMSE Threshold";

// A flag stored as 0 or 1; a missing key keeps the value.
void GetFlag(const GeneralParameter& store, const char* key, bool& value) {
  // The current value goes in as the default, so a missing key gives it back unchanged. Any stored
  // number other than 0 counts as true.
  int flag = value ? 1 : 0;
  store.GetInt(key, flag);
  value = flag != 0;
}

void GetDouble(const GeneralParameter& store, const char* key, double& value) {
  float stored = static_cast<float>(value);
  // A missing key returns before the assignment below, because even an unchanged value would lose
  // digits on its way through float: a double 0.1 would come back as about 0.1000000015.
  if (store.Entries().count(key) == 0) return;
  store.GetFloat(key, stored);
  value = stored;
}

}  // namespace

void LoadPipelineSettings(const GeneralParameter& store, FeatureTrackingManager& manager,
                          CameraMotion& model) {
  // The stored number lands in a local copy first, so manager.mode changes only through SetMode. A
  // stored 7 is ignored, and a stored value equal to the current mode causes no switch.
  int algorithm = manager.mode;
  store.GetInt(kAlgorithm, algorithm);
  // A value from another version or a hand-edited file must not pick a tracker that is not there.
  if (algorithm >= 0 && algorithm <= 2 && algorithm != manager.mode) manager.SetMode(algorithm);
  store.GetInt(kMaxFeatureCount, manager.maxFeatureCount);
  store.GetInt(kQuality, manager.quality);
  // Limits what the store supplied before it reaches the trackers: 150 becomes 100 and -5 becomes
  // 0.
  manager.quality = std::clamp(manager.quality, 0, 100);
  store.GetInt(kMinFeatureDistance, manager.minFeatureDistance);
  GetFlag(store, kEnableFilter, manager.filterEnabled);
  store.GetFloat(kPresmoothSigma, manager.presmoothSigma);
  store.GetFloat(kStartOctaveSigma, manager.startOctaveSigma);
  // Has to follow the reads above, which only change the manager's fields; this call passes them
  // on to its trackers.
  manager.ApplyParameters();

  store.GetInt(kMinTrackLength, model.min_track_length);
  GetFlag(store, kOptimizeInitialFrames, model.optimize_initial_frames);
  GetFlag(store, kSmoothnessConstraint, model.smoothness_constraint);
  GetDouble(store, kSmoothnessWeight, model.smoothness_weight);
  GetDouble(store, kManualTrackWeight, model.manual_track_weight);
  store.GetInt(kIterationNumber, model.full_adjust_iterations);
  GetFlag(store, kFullBundleAdjust, model.full_adjustment);
  // GetDouble needs a plain double to write to, so the threshold is copied out and assigned back.
  // With no key in the store the same value returns.
  double high_rmse = BundleTunables().HighRMSEThreshold.load();
  GetDouble(store, kHighRmseThreshold, high_rmse);
  BundleTunables().HighRMSEThreshold = high_rmse;
}

// The minimum track length is a separate argument because loading puts it in the camera model, not
// in the manager.
void StoreFeatureSettings(GeneralParameter& store, const FeatureTrackingManager& manager,
                          int min_track_length) {
  store.SetInt(kAlgorithm, manager.mode);
  store.SetInt(kMaxFeatureCount, manager.maxFeatureCount);
  store.SetInt(kQuality, manager.quality);
  store.SetInt(kMinFeatureDistance, manager.minFeatureDistance);
  // Flags are written as 1 or 0, the form GetFlag reads back.
  store.SetInt(kEnableFilter, manager.filterEnabled ? 1 : 0);
  store.SetFloat(kPresmoothSigma, manager.presmoothSigma);
  store.SetFloat(kStartOctaveSigma, manager.startOctaveSigma);
  store.SetInt(kMinTrackLength, min_track_length);
}

void StoreCameraSettings(GeneralParameter& store, const CameraMotion& model) {
  store.SetInt(kOptimizeInitialFrames, model.optimize_initial_frames ? 1 : 0);
  store.SetInt(kSmoothnessConstraint, model.smoothness_constraint ? 1 : 0);
  // The store takes floats, so the model's double is narrowed here and a reloaded weight can
  // differ in its last digits.
  store.SetFloat(kSmoothnessWeight, static_cast<float>(model.smoothness_weight));
  store.SetFloat(kManualTrackWeight, static_cast<float>(model.manual_track_weight));
  store.SetInt(kIterationNumber, model.full_adjust_iterations);
  store.SetInt(kFullBundleAdjust, model.full_adjustment ? 1 : 0);
  // The one value here that comes from the shared bundle tunables instead of the model, matching
  // where LoadPipelineSettings puts it.
  store.SetFloat(kHighRmseThreshold, static_cast<float>(BundleTunables().HighRMSEThreshold.load()));
}

}  // namespace tirn
