// Write-back of adjusted track points.
#include "bundle/ba_variable.h"

#include <cstdio>

#include "model/match_set.h"

namespace tirn {

void WriteBackPointVariables(const VecX& x, const std::vector<BAVariable>& variables,
                             const PointKinds& kinds) {
  for (size_t i = 0; i < variables.size(); ++i) {
    const BAVariable& record = variables[i];
    MatchSet* track = record.track;
    if (track == nullptr) continue;
    Vec3 point = track->GetPoint();
    const double value = x[static_cast<Eigen::Index>(i)];
    if (record.kind == kinds.x) point.x() = value;
    if (record.kind == kinds.y) point.y() = value;
    if (record.kind == kinds.z) point.z() = value;
    if (kinds.unit_z) point.z() = 1.0;
    track->SetPoint(point, 1);
    // A rejected track should never reach an adjustment; its point is kept all the same.
    if (track->state == -1) std::printf("update error!\n");
  }
}

}  // namespace tirn

void WriteBackTrackPoints(StructureMotion* model, const tirn::VecX& x,
                          const std::vector<BAVariable>& variables) {
  tirn::WriteBackPointVariables(x, variables, tirn::PointKinds{});
}
