// The factor each driver hands to the outlier marking, found from outside: one observation is
// moved until its track is flagged, and the ratio of its error to its frame's RMSE at that point
// brackets the factor.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "bundle/global_adjustment.h"
#include "bundle/hierarchy_adjustment.h"
#include "bundle/local_adjustment.h"
#include "support/capture_output.h"
#include "tiny_scene.h"

namespace {

using tirn::test::TinyScene;

using Driver = std::function<void(StructureMotion* model, const std::vector<int32_t>& keys)>;

struct FactorCase {
  const char* name;
  Driver run;
  int frame;  // the key frame whose observation is moved
  double factor;
  // A shift that the frame's marking flags: large enough for its factor, small enough that the
  // frames marked before it do not flag the track first.
  double high_shift = 40.0;
};

// Four key frames see 130 points with sub-pixel jitter; the last track's observation in `frame`
// is moved `shift` pixels across the baseline, where no depth of the point can absorb it.
// Returns whether the marking of that frame flagged it, and the ratio of its error to the frame's
// RMSE as that marking saw them.
bool RunWithShift(const FactorCase& row, double shift, double* ratio) {
  TinyScene scene(4);
  for (int i = 0; i < 129; ++i) scene.AddTrack({0, 1, 2, 3}, scene.NextPoint(), 2, 0.7);
  MatchSet* moved = scene.AddTrack({0, 1, 2, 3}, scene.NextPoint(), 2, 0.7);
  VideoFrame* frame = scene.model.GetFrame(row.frame);
  frame->features[static_cast<size_t>(moved->GetFeatureIndex(row.frame))].y += shift;
  scene.Finish();
  const std::vector<int32_t> keys = {0, 1, 2, 3};
  const std::string printed = tirn::test::CaptureStdout([&] { row.run(&scene.model, keys); });
  double sum = 0.0, error = 0.0;
  for (const FeaturePoint& feature : frame->features) {
    const double e = frame->ComputeReprojectionError(feature);
    sum += e * e;
    if (feature.track == moved) error = e;
  }
  *ratio = error / std::sqrt(sum / static_cast<double>(frame->features.size()));
  const std::string report = "frameno:" + std::to_string(row.frame) + ",";
  const size_t line = printed.find(report);
  EXPECT_NE(line, std::string::npos);
  const size_t count = printed.find("outlier: ", line);
  EXPECT_NE(count, std::string::npos);
  return printed.compare(count, 11, "outlier: 1 ") == 0;
}

void ExpectFactors(const std::vector<FactorCase>& cases) {
  for (const FactorCase& row : cases) {
    SCOPED_TRACE(row.name);
    // Bisection on the shift between one that is never flagged and one that always is.
    double low = 0.2, high = row.high_shift, low_ratio = 0.0, high_ratio = 0.0;
    ASSERT_FALSE(RunWithShift(row, low, &low_ratio));
    ASSERT_TRUE(RunWithShift(row, high, &high_ratio));
    for (int step = 0; step < 10; ++step) {
      const double middle = std::sqrt(low * high);
      double ratio = 0.0;
      const bool flagged = RunWithShift(row, middle, &ratio);
      (flagged ? high : low) = middle;
      (flagged ? high_ratio : low_ratio) = ratio;
    }
    EXPECT_LE(low_ratio, row.factor);
    EXPECT_GE(high_ratio, row.factor);
    // Narrow enough to tell the factors 4, 5, 5.5, 8 and 10 apart.
    EXPECT_LT(high_ratio - low_ratio, 0.4) << low_ratio << " .. " << high_ratio;
  }
}

Driver Global(double (*adjust)(StructureMotion*, const std::vector<int32_t>&, bool, int32_t)) {
  return [adjust](StructureMotion* m, const std::vector<int32_t>& k) { adjust(m, k, false, 3); };
}

Driver Local(double (*adjust)(StructureMotion*, const std::vector<int32_t>*, int32_t)) {
  return [adjust](StructureMotion* m, const std::vector<int32_t>& k) { adjust(m, &k, 3); };
}

TEST(OutlierFactors, GlobalDrivers) {
  ExpectFactors({
      {"known", Global(GlobalBundleAdjustFocalKnown), 0, 8.0},
      {"constant", Global(GlobalBundleAdjustFocalConstant), 0, 8.0},
      {"variable", Global(GlobalBundleAdjustFocalVariable), 0, 4.0},
  });
}

TEST(OutlierFactors, LocalDrivers) {
  ExpectFactors({
      {"known, last key", Local(LocalBundleAdjustFocalKnown), 3, 5.0, 10.0},
      {"known, other key", Local(LocalBundleAdjustFocalKnown), 1, 10.0},
      {"constant", Local(LocalBundleAdjustFocalConstant), 3, 8.0, 10.0},
      {"variable", Local(LocalBundleAdjustFocalVariable), 3, 4.0, 10.0},
      {"tolerant", Local(LocalBundleAdjustFocalVariableTolerant), 3, 5.5, 10.0},
  });
}

TEST(OutlierFactors, HierarchyDrivers) {
  ExpectFactors({
      {"known",
       [](StructureMotion* m, const std::vector<int32_t>& k) {
         std::vector<int32_t> v = {2, 3};
         HierarchyBundleAdjustFocalKnown(m, &k, &v, 3);
       },
       2, 8.0},
      {"constant",
       [](StructureMotion* m, const std::vector<int32_t>& k) {
         std::vector<int32_t> v = {2, 3};
         HierarchyBundleAdjustFocalConstant(m, &v, &k, 3);
       },
       2, 8.0},
      {"variable",
       [](StructureMotion* m, const std::vector<int32_t>& k) {
         std::vector<int32_t> v = {2, 3};
         HierarchyBundleAdjustFocalVariable(m, &v, &k, 3);
       },
       2, 8.0},
  });
}

}  // namespace
