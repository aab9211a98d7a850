// Process-wide values that steer the bundle adjustments and their schedulers, with the
// schedulers' accumulated-error counters.
#pragma once

#include <atomic>
#include <cstdint>

namespace tirn {

// One record for the whole process. The solve thread reads and writes it without locks; only
// HighRMSEThreshold is also written from the user-interface thread (the camera options dialog),
// so it alone is atomic. The counters carry error from one scheduler call to the next for the
// life of the process: a new solve or a new project never resets them.
struct BundleAdjustmentTunables {
  // Accumulated-error budget after which a scheduler forces one extra pass.
  int32_t BundleAccumulationLimit = 60;
  // Unit in which the error of a scheduler's first pass is added to its counter.
  double BundleErrorUnit = 1.0;
  // Reference reprojection RMSE of a key frame, in pixels; the user may change it.
  std::atomic<double> HighRMSEThreshold{4.0};
  // Level of the large-error sum above which a scheduler raises its alarm.
  double BundleAlarmThreshold = 20.0;
  // Outlier factor after the focal-known and focal-constant global adjustments, the
  // hierarchical and straight-path adjustments and the focal-constant local adjustment.
  double BundleOutlierFactor = 8.0;
  // Outlier factor of the marking that ends a scheduler call.
  double SchedulerOutlierFactor = 4.0;
  // Chance of a random extra scheduler pass.
  double RandomBundleAdjustChance = 0.015;

  // One counter per scheduler.
  int32_t AccumulatedErrorFocalKnown = 0;
  int32_t AccumulatedErrorFocalConstant = 0;
  int32_t AccumulatedErrorFocalVariable = 0;
  int32_t AccumulatedErrorProjective = 0;
  int32_t AccumulatedErrorRotationFocalKnown = 0;
  int32_t AccumulatedErrorRotationFocalConstant = 0;
  int32_t AccumulatedErrorRotationFocalVariable = 0;
};

// The process's record.
BundleAdjustmentTunables& BundleTunables();

// Puts every tunable and counter back to its start value. Tests only: the program never resets
// the counters.
void ResetBundleTunablesForTest();

}  // namespace tirn
