// Nodes of a pairwise labelling problem and the energy of a labelling over them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "tracking/matching/z_image.h"

// One node: a cost per label, the chosen label, and one pairwise table per neighbour. The table
// for neighbour k is a one-channel image whose column is this node's label and whose row is the
// neighbour's label.
template <typename T>
class CGibbsNode {
 public:
  CGibbsNode() = default;
  virtual ~CGibbsNode() = default;
  CGibbsNode(const CGibbsNode&) = delete;
  CGibbsNode& operator=(const CGibbsNode&) = delete;

  void AddNeighbour(CGibbsNode* node) {
    neighbours.push_back(node);
    pairwise_tables.emplace_back();
    message_buffers.emplace_back();
  }
  // Each of the two nodes appends the other.
  void LinkNeighbours(CGibbsNode* node) {
    AddNeighbour(node);
    node->AddNeighbour(this);
  }
  int32_t IndexOfNeighbour(const CGibbsNode* node) const {
    const auto it = std::find(neighbours.begin(), neighbours.end(), node);
    return it == neighbours.end() ? -1 : static_cast<int32_t>(it - neighbours.begin());
  }
  void SetLabelCount(int32_t count) {
    const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
    data_costs.resize(n);
    label_values.resize(n);
  }

  int32_t LabelCount() const { return static_cast<int32_t>(label_values.size()); }
  int32_t NeighbourCount() const { return static_cast<int32_t>(neighbours.size()); }
  CGibbsNode* Neighbour(int32_t index) const { return neighbours[index]; }
  T DataCost(int32_t label) const { return data_costs[label]; }
  // Cost of this node on `own` next to neighbour `neighbour` on `theirs`; 0 before any table was
  // built for that neighbour.
  T PairwiseCost(int32_t neighbour, int32_t own, int32_t theirs) const {
    const ZImage<T>* table = pairwise_tables[neighbour].get();
    return table ? table->At(own, theirs) : T{};
  }

  std::vector<T> data_costs;
  int32_t current_label = 0;
  std::vector<T> label_values;
  std::vector<CGibbsNode*> neighbours;                        // not owned
  std::vector<std::unique_ptr<ZImage<T>>> pairwise_tables;    // one per neighbour, same order
  std::vector<std::unique_ptr<ZVector<T>>> message_buffers;  // one per neighbour, zero
};

// A set of nodes and the energy of their current labels. The nodes are not owned.
template <typename T>
class CBliefPropagation {
 public:
  CBliefPropagation() = default;
  virtual ~CBliefPropagation() = default;
  CBliefPropagation(const CBliefPropagation&) = delete;
  CBliefPropagation& operator=(const CBliefPropagation&) = delete;

  T DataEnergy() const {
    T sum{};
    for (const CGibbsNode<T>* node : nodes) sum += node->DataCost(node->current_label);
    return sum;
  }
  // Every edge counts from both of its ends.
  T PairwiseEnergy() const {
    T sum{};
    for (const CGibbsNode<T>* node : nodes) {
      for (int32_t k = 0; k < node->NeighbourCount(); ++k) {
        sum += node->PairwiseCost(k, node->current_label, node->Neighbour(k)->current_label);
      }
    }
    return sum;
  }
  T Energy() const { return DataEnergy() + PairwiseEnergy(); }

  std::vector<CGibbsNode<T>*> nodes;  // in chain order
};
