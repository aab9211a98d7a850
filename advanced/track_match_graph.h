// The graph of track matches between two frame sets: one node per track, an edge per matched
// pair, and the checks that decide whether a group of matched tracks may become one.
#pragma once

#include <cstdint>
#include <vector>

class MatchSet;

namespace tirn {

// A track and the nodes it is matched with, in the order the matches were found.
class TrackMatchNode {
 public:
  // Appends the node unless it is already a neighbour; true when it appended.
  bool AddNeighbour(TrackMatchNode* node);
  // Makes the two nodes neighbours of each other.
  void Link(TrackMatchNode* node);
  // Removes every occurrence of the node from the neighbour list.
  void RemoveNeighbour(TrackMatchNode* node);
  // Removes the two nodes from each other's lists.
  void Unlink(TrackMatchNode* node);

  MatchSet* track = nullptr;
  int32_t number = -1;  // position among the nodes of both frame sets
  std::vector<TrackMatchNode*> neighbours;
};

// The connected component of `node`, depth first with neighbours in list order, the start node
// first. `reached` (indexed by node number) marks the nodes already collected, by this call or
// an earlier one; collected nodes are marked.
void CollectConnectedTracks(TrackMatchNode* node, std::vector<TrackMatchNode*>& component,
                            std::vector<bool>& reached);

// True when the track has an observation in one of the frames.
bool TrackSeesAnyFrame(const std::vector<int32_t>& frames, const MatchSet& track);

// True when two tracks of the group are observed in a common frame, checking each member in turn
// against the frames of the members before it.
bool GroupHasFrameConflict(const std::vector<TrackMatchNode*>& group);

// True when two of the node's neighbours are observed in a common frame (counting every
// observation of every neighbour per frame).
bool NodeNeighboursOverlap(const TrackMatchNode& node);

}  // namespace tirn
