// Comparing the key frames' fits of two camera models against the tracks' noise.
#include "solve/model_fit.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

tirn::ModelFit FitAt(double rmse_px) {
  tirn::ModelFit fit;
  fit.tried = true;
  fit.rmse_px = rmse_px;
  return fit;
}

TEST(ClearlyBetter, TakesAwayMoreThanTheNoiseAndFitsWellBelowTheOther) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double wider_px, narrower_px, floor_px;
    bool clearly_better;
  };
  const Case cases[] = {
      {"a zoom far above the floor", 0.10, 0.50, 0.10, true},
      {"noise alone", 0.099, 0.10, 0.10, false},
      // Small clean pictures: both fit below a floor that reads high, and what the wider model
      // takes away is less than the floor's square but far more than what it leaves.
      {"a zoom below a high floor", 0.053, 0.094, 0.080, true},
      {"a zoom far below a high floor", 0.024, 0.058, 0.098, true},
      // However low the floor reads, a fit only a little lower is no other model.
      {"within the ratio below a high floor", 0.03, 0.04, 0.10, false},
      {"within the excess of the floor itself", 0.09, 0.13, 0.10, false},
      {"the narrower model unsolved", 0.10, kInf, 0.10, true},
      {"the wider model unsolved", kInf, 0.10, 0.10, false},
      {"no floor", 0.01, 0.50, kNaN, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tirn::ClearlyBetter(FitAt(c.wider_px), FitAt(c.narrower_px), c.floor_px),
              c.clearly_better);
  }
}

}  // namespace
