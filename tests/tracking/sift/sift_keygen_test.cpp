// SIFT key generator: keypoint records, ownership of the list, and the inputs that give no keys.
#include "tracking/sift/sift_keygen.h"

#include <gtest/gtest.h>

#include <memory>

#include "sift_test_images.h"
#include "tracking/sift/sift_detector.h"

namespace {

// The generator hands over heap records that the caller owns, so a test that receives keys must
// delete them. Clearing the list afterwards leaves no dangling pointers in it.
void DeleteAll(std::vector<SIFT::CKeypoint*>& keys) {
  for (SIFT::CKeypoint* k : keys) delete k;
  keys.clear();
}

TEST(SiftKeyGen, KeysCarryTheDetectorRecordsInOrder) {
  sift_test::SettingsGuard guard;
  SetSiftQuality(70);
  const CSimpleImage<float> texture = sift_test::Texture(160, 120, 8, 40);
  // The detector's own output is the reference. Both calls read the same shared settings, so
  // nothing may change these in between.
  const auto raw = DetectSiftKeypoints(texture, 1);
  ASSERT_FALSE(raw.empty());

  SIFT::SIFTKeyGen generator;
  auto survivor = std::make_unique<SIFT::CKeypoint>();
  // The old pointer is dropped from the list but not freed, so a caller who reuses a list must
  // delete its keys first. Here the unique_ptr keeps ownership; a delete inside the generator
  // would free the record twice.
  std::vector<SIFT::CKeypoint*> keys = {survivor.get()};  // earlier contents: not deleted
  ASSERT_TRUE(generator.GenerateKeys(sift_test::ToFloatGray(texture), keys));
  ASSERT_EQ(keys.size(), raw.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_NE(keys[i], survivor.get());
    EXPECT_EQ(keys[i]->x, raw[i].x);
    EXPECT_EQ(keys[i]->y, raw[i].y);
    EXPECT_EQ(keys[i]->orientation, raw[i].orientation);
    EXPECT_EQ(keys[i]->scale, raw[i].scale);
    EXPECT_EQ(keys[i]->descriptor, raw[i].descriptor);
    EXPECT_EQ(keys[i]->dimension, 64);
    EXPECT_EQ(keys[i]->GetDimensionCount(), 64);
    EXPECT_EQ(keys[i]->id, 0);
    EXPECT_EQ(keys[i]->index, -1);
    EXPECT_EQ(keys[i]->aux3, 0.0f);
  }
  survivor->x = 1.0f;  // still alive: the generator did not delete it
  DeleteAll(keys);
}

TEST(SiftKeyGen, NoKeysForSmallEmptyOrGpuRuns) {
  sift_test::SettingsGuard guard;
  SetSiftQuality(70);
  SIFT::SIFTKeyGen generator;
  std::vector<SIFT::CKeypoint*> keys;
  // A side of 63 is below the 64 needed for the first octave. Finding no keys still returns true.
  EXPECT_TRUE(generator.GenerateKeys(sift_test::ToFloatGray(sift_test::Texture(63, 120, 8, 40)), keys));
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(generator.GenerateKeys(FloatGrayImage(), keys));
  EXPECT_TRUE(keys.empty());

  // The same texture gives keys in the test above, so the empty list comes from this flag.
  SiftSettings().usegpu = true;
  EXPECT_TRUE(generator.GenerateKeys(sift_test::ToFloatGray(sift_test::Texture(160, 120, 8, 40)), keys));
  EXPECT_TRUE(keys.empty());
}

}  // namespace
