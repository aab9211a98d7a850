// The process-wide record of bundle-adjustment tunables and counters.
#include "bundle/bundle_tunables.h"

namespace tirn {

// Keeps the tunables and counters in one function-local static, built from the struct's
// initialisers on the first call, so a value written through the returned reference is seen by
// later callers.
BundleAdjustmentTunables& BundleTunables() {
  static BundleAdjustmentTunables tunables;
  return tunables;
}

void ResetBundleTunablesForTest() {
  const BundleAdjustmentTunables fresh;
  BundleAdjustmentTunables& t = BundleTunables();
  // Copied member by member because the atomic member deletes the struct's assignment operator; a
  // field added to the struct needs its own line here.
  t.BundleAccumulationLimit = fresh.BundleAccumulationLimit;
  t.BundleErrorUnit = fresh.BundleErrorUnit;
  t.HighRMSEThreshold.store(fresh.HighRMSEThreshold.load());
  t.BundleAlarmThreshold = fresh.BundleAlarmThreshold;
  t.BundleOutlierFactor = fresh.BundleOutlierFactor;
  t.SchedulerOutlierFactor = fresh.SchedulerOutlierFactor;
  t.RandomBundleAdjustChance = fresh.RandomBundleAdjustChance;
  t.AccumulatedErrorFocalKnown = 0;
  t.AccumulatedErrorFocalConstant = 0;
  t.AccumulatedErrorFocalVariable = 0;
  t.AccumulatedErrorProjective = 0;
  t.AccumulatedErrorRotationFocalKnown = 0;
  t.AccumulatedErrorRotationFocalConstant = 0;
  t.AccumulatedErrorRotationFocalVariable = 0;
}

}  // namespace tirn
