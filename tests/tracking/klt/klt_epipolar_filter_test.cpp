// The tracker's epipolar filter: planted outliers among the tracked slots of a two-view scene are
// rejected, the other slots are kept, and too few tracked slots reject nothing.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <memory>
#include <random>

#include "base/math_types.h"
#include "model/camera_frame.h"
#include "tracking/klt/klt_matcher.h"

namespace {

struct TwoViewSlots {
  std::unique_ptr<CameraFrame> previous = std::make_unique<CameraFrame>(nullptr);
  tirn::KltFeatureListPtr list;
  std::vector<bool> planted;  // per slot
  std::vector<int32_t> tracked_slots;
};

// `tracked` slots with val 0 seeing random points from two cameras (0.05 px of noise), every
// `outlier_every`-th moved 6 to 20 px across its epipolar line; plus a lost and a new slot.
TwoViewSlots MakeSlots(int tracked, int outlier_every, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 0.05);
  Eigen::Matrix3d K;
  K << 560, 0, 319.5, 0, 560, 179.5, 0, 0, 1;
  const Eigen::Matrix3d R = tirn::RotationFromEulerZYX(0.01, 0.03, -0.02);
  const Eigen::Vector3d t(-0.4, 0.05, 0.02);
  Eigen::Matrix3d tx;
  tx << 0, -t.z(), t.y(), t.z(), 0, -t.x(), -t.y(), t.x(), 0;
  const Eigen::Matrix3d F = K.inverse().transpose() * tx * R * K.inverse();

  TwoViewSlots out;
  const int slots = tracked + 2;
  out.list.reset(CreateKLTFeatureList(slots));
  out.previous->features.resize(slots);
  out.planted.assign(slots, false);
  for (int i = 0; i < slots; ++i) {
    const Eigen::Vector3d X((unit(rng) - 0.5) * 8.0, (unit(rng) - 0.5) * 4.0, 5.0 + 10.0 * unit(rng));
    const Eigen::Vector3d a = K * X;
    const Eigen::Vector3d b = K * (R * X + t);
    Eigen::Vector2d p1(a.x() / a.z(), a.y() / a.z());
    Eigen::Vector2d p2(b.x() / b.z() + noise(rng), b.y() / b.z() + noise(rng));
    KLTFeature* f = out.list->features[i];
    tirn::ResetKltFeature(f, 0);
    if (i == tracked) f->val = kltMaxIterations;  // lost: not part of the fit
    if (i == tracked + 1) f->val = 40;              // newly selected: not part of the fit
    if (f->val == 0) {
      out.tracked_slots.push_back(i);
      if (out.tracked_slots.size() % outlier_every == 0) {
        const Eigen::Vector3d line = F * Eigen::Vector3d(p1.x(), p1.y(), 1.0);
        const Eigen::Vector2d across = line.head<2>().normalized();
        p2 += (unit(rng) < 0.5 ? -1.0 : 1.0) * (6.0 + 14.0 * unit(rng)) * across;
        out.planted[i] = true;
      }
    }
    out.previous->features[i] = FeaturePoint(p1.x(), p1.y());
    f->x = static_cast<float>(p2.x());
    f->y = static_cast<float>(p2.y());
  }
  return out;
}

TEST(KltEpipolarFilter, PlantedOutliersAreRejectedFromFifteenTrackedSlotsOn) {
  struct Case {
    int tracked;
    int outlier_every;
  };
  const Case cases[] = {{15, 5}, {20, 4}, {60, 5}, {200, 5}, {12, 6}};
  for (const Case& c : cases) {
    for (unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << c.tracked << " tracked, seed " << seed);
      TwoViewSlots s = MakeSlots(c.tracked, c.outlier_every, seed);
      RejectOutliersByFundamental(*s.previous, s.list.get(), 1.8, 0.95);
      int kept_inliers = 0, inliers = 0;
      for (int32_t i : s.tracked_slots) {
        const int32_t val = s.list->features[i]->val;
        if (s.planted[i]) {
          EXPECT_EQ(val, kltLargeResidue) << "planted slot " << i << " kept";
        } else {
          ASSERT_TRUE(val == 0 || val == kltLargeResidue);
          ++inliers;
          kept_inliers += val == 0;
        }
      }
      EXPECT_GE(kept_inliers, 0.95 * inliers);
      EXPECT_EQ(s.list->features[c.tracked]->val, kltMaxIterations);
      EXPECT_EQ(s.list->features[c.tracked + 1]->val, 40);
    }
  }
}

TEST(KltEpipolarFilter, FewerThanEightTrackedSlotsKeepEverySlot) {
  for (int tracked : {0, 1, 7}) {
    TwoViewSlots s = MakeSlots(tracked, 2, 5);
    RejectOutliersByFundamental(*s.previous, s.list.get(), 1.8, 0.95);
    for (int32_t i : s.tracked_slots) EXPECT_EQ(s.list->features[i]->val, 0) << tracked;
  }
}

}  // namespace
