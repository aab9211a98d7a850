// Posed frames: the unposed marks a solve leaves, and their end when the solution is reset.
#include "model/posed_frames.h"

#include <gtest/gtest.h>

#include <vector>

#include "model/video_frame.h"
#include "model_fixture.h"

namespace {

using model_test::ModelWithFrames;

TEST(PosedFrames, MarkedFramesAreLeftOutUntilANewListReplacesTheMarks) {
  auto m = ModelWithFrames(4);
  EXPECT_EQ(tirn::PosedFrames(*m), (std::vector<int32_t>{0, 1, 2, 3}));

  tirn::MarkFramesUnposed(m.get(), {1, 3, 7, -1});  // numbers of no frame are ignored
  EXPECT_EQ(tirn::PosedFrames(*m), (std::vector<int32_t>{0, 2}));
  EXPECT_FALSE(tirn::IsFramePosed(*m->GetFrame(1)));
  // A new list replaces the old one.
  tirn::MarkFramesUnposed(m.get(), {2});
  EXPECT_EQ(tirn::PosedFrames(*m), (std::vector<int32_t>{0, 1, 3}));
}

TEST(PosedFrames, ResettingTheSolutionEndsEveryMark) {
  auto m = ModelWithFrames(4);
  tirn::MarkFramesUnposed(m.get(), {0, 2});
  m->ResetSolution();
  EXPECT_EQ(tirn::PosedFrames(*m), (std::vector<int32_t>{0, 1, 2, 3}));
}

}  // namespace
