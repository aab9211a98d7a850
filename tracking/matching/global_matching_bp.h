// Refinement of a manual track between its key observations: a chain of frames, each choosing
// one of a grid of candidate positions, solved exactly by min-sum dynamic programming and
// repeated on finer grids.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "tracking/matching/gibbs_node.h"
#include "tracking/matching/z_image.h"

class ManualMatchSet;

// One frame of the chain: its current position and its candidate positions (labels).
class CFeatureMatchingNode : public CGibbsNode<float> {
 public:
  float x = 0.0f;
  float y = 0.0f;
  int32_t frame_slot = 0;  // index of the node's image in the matcher, = position in the chain
  std::vector<std::pair<float, float>> labels;
  int32_t left_key = 0;   // chain index of the nearest key at or before this node
  int32_t right_key = 0;  // chain index of the nearest key at or after this node
};

// The chain matcher. Its nodes are CFeatureMatchingNodes; it owns the frame images.
class CGlobalMatchingBP : public CBliefPropagation<float> {
 public:
  // Label of the node's current position in the default 5 x 5 grid.
  static constexpr int32_t kCentreLabel = 12;

  CGlobalMatchingBP() = default;
  ~CGlobalMatchingBP() override = default;

  CFeatureMatchingNode* MatchingNode(int32_t index) const;
  int32_t NodeCount() const { return static_cast<int32_t>(nodes.size()); }

  // Every node gets (2 gx + 1)(2 gy + 1) candidates around its position, label k at offsets
  // i = k / (2 gy + 1) - gx, j = k mod (2 gy + 1) - gy times the label step; current label centre.
  void GenerateLabels();
  // Data cost of every label of every node against the node's two key nodes.
  void ComputeDataCosts();
  // Window cost of the node's candidate against both keys, the nearer key weighing more.
  float LabelDataCost(const CFeatureMatchingNode& node, int32_t label,
                      const CFeatureMatchingNode& left, const CFeatureMatchingNode& right) const;
  // Sub-pixel window cost between the images of two nodes at the given positions.
  float WindowCostForNodes(const CFeatureMatchingNode& a, const CFeatureMatchingNode& b, float xa,
                           float ya, float xb, float yb) const;
  // Pairwise tables of consecutive nodes: smoothness x window cost + 0.2 x L1 distance of the
  // candidates. Replaces the tables of a previous call.
  void BuildPairwiseTables(double smoothness);
  // Exact min-sum labelling of the chain (lowest label on ties); prints the path costs and moves
  // every node to its chosen candidate. Nothing happens unless every node has the first node's
  // label count and its tables.
  void SolveChain();
  // Chooses labels greedily along the chain by window cost against the previous choice and prints
  // them; positions stay.
  void GreedyChainLabels();

  std::vector<std::unique_ptr<ZImage<float>>> images;  // by frame slot
  int32_t grid_half_width = 2;
  int32_t grid_half_height = 2;
  int32_t window_radius = 4;
  float label_step = 2.0f;
};

namespace tirn {

// What a refinement did, pass by pass; filled when the caller asks for it.
struct BpRefineTrace {
  std::vector<float> label_steps;
  std::vector<float> energies_before;  // every node on its centre label
  std::vector<float> energies_after;   // every node on its chosen label
};

}  // namespace tirn

// Refines the track's observations between the nearest key observations around the current frame
// (keys_per_side keys on each side, within one run of consecutive frames): `passes` rounds of
// candidate grids, the first spaced range / (2 gx) pixels apart and each next one half that. Key
// observations get a bonus of 1000 on their own position. A track with no key mark at all is
// refined between the ends of its run of consecutive frames around the current frame (up to ten
// frames on each side), which then act as its keys. Prints a line and changes nothing when the
// current frame has no observation, a side has no key before a gap or the end (an unmarked track:
// no observation in the frame before or after), passes or keys_per_side is below 1, or a frame of
// the chain cannot be read at the first frame's size.
void RefineManualTrackBP(ManualMatchSet* track, int32_t current_frame, int32_t keys_per_side,
                         double range, int32_t passes, double smoothness,
                         tirn::BpRefineTrace* trace = nullptr);
