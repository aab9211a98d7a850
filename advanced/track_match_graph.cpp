// Track match nodes, their components and the frame checks over groups of matched tracks.
#include "advanced/track_match_graph.h"

#include <algorithm>
#include <unordered_map>

#include "model/match_set.h"

namespace tirn {

// Searching first keeps the list free of duplicates, and NodeNeighboursOverlap relies on that: a
// neighbour listed twice would count its own frames twice and be reported as an overlap.
bool TrackMatchNode::AddNeighbour(TrackMatchNode* node) {
  if (std::find(neighbours.begin(), neighbours.end(), node) != neighbours.end()) return false;
  neighbours.push_back(node);
  return true;
}

void TrackMatchNode::Link(TrackMatchNode* node) {
  AddNeighbour(node);
  node->AddNeighbour(this);
}

void TrackMatchNode::RemoveNeighbour(TrackMatchNode* node) { std::erase(neighbours, node); }

void TrackMatchNode::Unlink(TrackMatchNode* node) {
  RemoveNeighbour(node);
  node->RemoveNeighbour(this);
}

// `reached` must have an entry for every node number, and each node must be numbered beforehand,
// because the default of -1 is no valid index. The start node is collected without testing its
// mark, so the caller skips nodes that are already reached.
void CollectConnectedTracks(TrackMatchNode* node, std::vector<TrackMatchNode*>& component,
                            std::vector<bool>& reached) {
  // An explicit stack: a long chain of matches would otherwise recurse once per node.
  std::vector<std::pair<TrackMatchNode*, size_t>> stack;
  reached[node->number] = true;
  component.push_back(node);
  stack.push_back({node, 0});
  while (!stack.empty()) {
    // `next` refers into the stack entry, so advancing it records where this node resumes after
    // its neighbour's branch is done. The push below may reallocate the stack and invalidate both
    // references, so it has to stay the last use in the loop body.
    auto& [current, next] = stack.back();
    if (next == current->neighbours.size()) {
      stack.pop_back();
      continue;
    }
    TrackMatchNode* neighbour = current->neighbours[next++];
    if (reached[neighbour->number]) continue;
    reached[neighbour->number] = true;
    component.push_back(neighbour);
    stack.push_back({neighbour, 0});
  }
}

bool TrackSeesAnyFrame(const std::vector<int32_t>& frames, const MatchSet& track) {
  for (int32_t i = 0; i < track.GetObservationCount(); ++i) {
    if (std::find(frames.begin(), frames.end(), track.GetObservation(i)->frame) != frames.end()) {
      return true;
    }
  }
  return false;
}

// A member's frames are gathered only after it was tested, so a track with two observations in one
// frame does not conflict with itself. For frames {1, 2}, {3} and {2, 4}, the third member
// conflicts with the first.
bool GroupHasFrameConflict(const std::vector<TrackMatchNode*>& group) {
  if (group.empty()) return false;
  std::vector<int32_t> frames;
  auto gather = [&frames](const MatchSet& track) {
    for (int32_t i = 0; i < track.GetObservationCount(); ++i) {
      frames.push_back(track.GetObservation(i)->frame);
    }
  };
  gather(*group.front()->track);
  for (size_t m = 1; m < group.size(); ++m) {
    if (TrackSeesAnyFrame(frames, *group[m]->track)) return true;
    gather(*group[m]->track);
  }
  return false;
}

bool NodeNeighboursOverlap(const TrackMatchNode& node) {
  std::unordered_map<int32_t, int32_t> per_frame;
  for (const TrackMatchNode* neighbour : node.neighbours) {
    const MatchSet& track = *neighbour->track;
    for (int32_t i = 0; i < track.GetObservationCount(); ++i) {
      if (++per_frame[track.GetObservation(i)->frame] > 1) return true;
    }
  }
  return false;
}

}  // namespace tirn
