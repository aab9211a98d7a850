// The developer output of a segment between two manual tracks: the solve's inputs taken from the
// project (first and third manual tracks) and its results written as numbered point files.
#pragma once

#include <string>
#include <vector>

#include "advanced/articulated_solver.h"

class StructureMotion;

namespace tirn {

struct ArticulatedPointInput {
  MatchSet* track_a = nullptr;  // the first manual track
  MatchSet* track_b = nullptr;  // the third manual track
  std::vector<Vec3> points_a;   // one per observation; the first 19 start on their rays
  std::vector<Vec3> points_b;
  std::vector<DepthAnchor> anchors_a;
  std::vector<DepthAnchor> anchors_b;
  double segment_length = 0.0;
};

// Starting points on each observation's ray at depths running from 130 (frame 0) to 146
// (frame 18), the depth anchors of the two ends (A at frames 0 and 18, B at frame 0) and the
// starting segment length, the distance of the two first starting points. False with the reason
// when the project has fewer than three manual tracks or fewer frames than the solve reads.
bool PrepareArticulatedPointInput(StructureMotion& model, ArticulatedPointInput* input,
                                  std::string* error);

// Prepares the inputs and solves; false with the reason when either step refuses.
bool SolveArticulatedPointsOfProject(StructureMotion& model, ArticulatedPointInput* input,
                                     std::string* error, ArticulatedSolveReport* report = nullptr);

// One file per entry that both point lists hold, at most 101, named from first_path with the
// number of its digit run advanced by one per entry: "2\n1\n", A's point, B's point ("%f %f %f\n"
// each) and "0 1\n". Returns the number of files written; stops at the first file that cannot
// be written, with the reason.
int WriteArticulatedPointFiles(const std::string& first_path, const std::vector<Vec3>& points_a,
                               const std::vector<Vec3>& points_b, std::string* error);

}  // namespace tirn
