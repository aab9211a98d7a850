// The key-frame triple record: its starting values and its copy.
#include "selfcalib/key_frame_triple.h"

#include <gtest/gtest.h>

namespace {

TEST(KeyFrameTriple, StartsWithIdentityHomographiesAndCopiesEveryField) {
  KeyFrameTriple triple;
  // A new triple must be usable before anything is estimated: identity maps for the homographies,
  // exact zeros for the fundamental matrices, a null first frame and no score.
  for (const HomoTransform& h : triple.homographies) EXPECT_EQ(h, tirn::Mat3::Identity());
  for (const tirn::Mat3& f : triple.fundamental_matrices) EXPECT_TRUE(f.isZero(0.0));
  EXPECT_EQ(triple.frame1, nullptr);
  EXPECT_EQ(triple.score, 0.0);

  // kPair23 has to stay index 1, because the copy is read back below with the plain number.
  triple.homographies[KeyFrameTriple::kPair23](0, 2) = 5.0;
  triple.fundamental_matrices[0](1, 2) = -1.0;
  triple.first_position = 4;
  triple.last_position = 6;
  triple.score = 2.5;
  triple.focal_lengths[2] = 800.0;
  triple.golden_point_counts[1] = 33;
  triple.homography_scales[0] = 1.25;
  triple.focal_disagreements[2] = 10.0;
  triple.calibration_confidence = 0.75;
  // The values set above all differ from one another and from the starting ones, so a field that
  // is skipped or mixed up in the copy shows.
  const KeyFrameTriple copy = triple;
  EXPECT_EQ(copy.homographies[1](0, 2), 5.0);
  EXPECT_EQ(copy.fundamental_matrices[0](1, 2), -1.0);
  EXPECT_EQ(copy.first_position, 4);
  EXPECT_EQ(copy.last_position, 6);
  EXPECT_EQ(copy.score, 2.5);
  EXPECT_EQ(copy.focal_lengths[2], 800.0);
  EXPECT_EQ(copy.golden_point_counts[1], 33);
  EXPECT_EQ(copy.homography_scales[0], 1.25);
  EXPECT_EQ(copy.focal_disagreements[2], 10.0);
  EXPECT_EQ(copy.calibration_confidence, 0.75);
}

}  // namespace
