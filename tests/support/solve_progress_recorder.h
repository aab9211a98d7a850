// A progress object for solve tests: it records every position a solve reports and can stop the
// run once a chosen position is reached, as a user pressing stop at that moment would.
#pragma once

#include <cmath>
#include <vector>

#include "model/structure_motion.h"
#include "model/track_progress.h"

namespace tirn::test {

class SolveProgressRecorder : public CTrackProgress {
 public:
  void SetPos(double position) override {
    CTrackProgress::SetPos(position);
    positions.push_back(position);
    // The solves compute their positions with their own rounding: match within 1e-12.
    if (model && std::fabs(position - stop_at) < 1e-12) model->Stop();
  }
  std::vector<double> positions;
  StructureMotion* model = nullptr;  // the model to stop, or none
  double stop_at = -1.0;
};

}  // namespace tirn::test
