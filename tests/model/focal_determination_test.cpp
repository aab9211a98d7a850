// Whether the pictures fix the focal length a solve found: one limit for one focal length, a
// tighter one for the largest spread of a focal length per key frame.
#include "model/focal_determination.h"

#include <gtest/gtest.h>

#include <limits>

#include "model/structure_motion.h"
#include "model_fixture.h"

namespace {

TEST(FocalDetermination, AZoomNeedsATighterSpreadThanOneFocalLength) {
  const double open = std::numeric_limits<double>::infinity();
  const struct {
    int32_t camera_model;
    double spread;
    bool determined;
  } cases[] = {
      {tirn::kCameraFocalConstant, 0.0, true},  // not measured: the solve had nothing to say
      {tirn::kCameraFocalConstant, 0.019, true},
      {tirn::kCameraFocalConstant, 0.021, false},
      {tirn::kCameraFocalConstant, open, false},
      {tirn::kCameraAllKnown, 0.01, true},
      // A zoom solved with its key frames' focal lengths 1-2% loose ended up to 135% off.
      {tirn::kCameraFocalVariable, 0.007, true},
      {tirn::kCameraFocalVariable, 0.008, false},
      {tirn::kCameraFocalVariable, 0.019, false},
      {tirn::kCameraFocalVariable, open, false},
  };
  auto model = model_test::ModelWithFrames(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.camera_model << " " << c.spread);
    model->camera_model = c.camera_model;
    model->solved_focal_spread = c.spread;
    EXPECT_EQ(tirn::FocalDetermined(*model), c.determined);
  }
}

}  // namespace
