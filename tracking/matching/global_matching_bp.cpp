// Chain matching of a manual track between its keys, and the refinement that drives it.
#include "tracking/matching/global_matching_bp.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "model/match_set.h"
#include "tracking/matching/window_matching.h"

namespace {

// The key bonus: large enough that a key stays put unless the images strongly disagree.
constexpr float kKeyBonus = 1000.0f;
// Weight of the L1 distance between the candidates of neighbouring frames.
constexpr double kDistanceWeight = 0.2;
// Window radius of every pass of the refinement.
constexpr int32_t kPassWindowRadius = 5;

void RefuseRefinement(const char* why, int32_t frame) {
  std::printf("Manual track not refined at frame %d: %s\n", frame, why);
}

bool IsKey(const TrackObservation& observation) { return observation.flag > 0; }

// Walks from the current observation towards one end and returns the position of the farthest of
// up to `keys` key observations met before a gap in the frame numbers, or -1 when none.
int32_t FindKeyEnd(const std::vector<TrackObservation>& observations, int32_t current,
                   int32_t direction, int32_t keys) {
  int32_t end = -1;
  int32_t found = 0;
  const int32_t count = static_cast<int32_t>(observations.size());
  for (int32_t i = current + direction; i >= 0 && i < count; i += direction) {
    if (observations[i].frame != observations[i - direction].frame + direction) break;
    if (IsKey(observations[i])) {
      end = i;
      if (++found == keys) break;
    }
  }
  return end;
}

// A track without a single key mark: every track the window makes is one (Tracking and
// Multi-Tracking add unmarked observations, Auto Tracks To Manual copies automatic ones and the
// track files carry no marks). Such a track is refined between the ends of its run of consecutive
// frames around the current one, no farther than this on each side: the keys' windows are the
// reference every frame is compared with, and the look of a point drifts over a long run.
constexpr int32_t kUnmarkedKeyReachFrames = 10;

bool HasKeyMark(const std::vector<TrackObservation>& observations) {
  for (const TrackObservation& observation : observations) {
    if (IsKey(observation)) return true;
  }
  return false;
}

// The position of the last observation of the consecutive run from `current` towards one end,
// at most `reach` observations away; `current` itself when the run ends there.
int32_t RunEnd(const std::vector<TrackObservation>& observations, int32_t current,
               int32_t direction, int32_t reach) {
  int32_t end = current;
  const int32_t count = static_cast<int32_t>(observations.size());
  for (int32_t i = current + direction; i >= 0 && i < count && std::abs(i - current) <= reach;
       i += direction) {
    if (observations[i].frame != observations[i - direction].frame + direction) break;
    end = i;
  }
  return end;
}

}  // namespace

CFeatureMatchingNode* CGlobalMatchingBP::MatchingNode(int32_t index) const {
  // Every node of this matcher is created as a CFeatureMatchingNode.
  return static_cast<CFeatureMatchingNode*>(nodes[index]);
}

void CGlobalMatchingBP::GenerateLabels() {
  const int32_t count = (2 * grid_half_width + 1) * (2 * grid_half_height + 1);
  for (int32_t n = 0; n < NodeCount(); ++n) {
    CFeatureMatchingNode& node = *MatchingNode(n);
    node.SetLabelCount(count);
    for (int32_t k = 0; k < count; ++k) node.label_values[k] = static_cast<float>(k);
    node.current_label = count / 2;
    node.labels.clear();
    for (int32_t i = -grid_half_width; i <= grid_half_width; ++i) {
      for (int32_t j = -grid_half_height; j <= grid_half_height; ++j) {
        node.labels.emplace_back(node.x + i * label_step, node.y + j * label_step);
      }
    }
  }
}

void CGlobalMatchingBP::ComputeDataCosts() {
  for (int32_t n = 0; n < NodeCount(); ++n) {
    CFeatureMatchingNode& node = *MatchingNode(n);
    const CFeatureMatchingNode& left = *MatchingNode(node.left_key);
    const CFeatureMatchingNode& right = *MatchingNode(node.right_key);
    for (int32_t k = 0; k < node.LabelCount(); ++k) {
      node.data_costs[k] = LabelDataCost(node, k, left, right);
    }
  }
}

float CGlobalMatchingBP::LabelDataCost(const CFeatureMatchingNode& node, int32_t label,
                                       const CFeatureMatchingNode& left,
                                       const CFeatureMatchingNode& right) const {
  const auto [u, v] = node.labels[label];
  const float cost_left = WindowCostForNodes(node, left, u, v, left.x, left.y);
  const float cost_right = WindowCostForNodes(node, right, u, v, right.x, right.y);
  const float w_left = 1.0f / (std::abs(node.frame_slot - left.frame_slot) + 1);
  const float w_right = 1.0f / (std::abs(node.frame_slot - right.frame_slot) + 1);
  return cost_left * 2 * w_left / (w_left + w_right) + cost_right * 2 * w_right / (w_left + w_right);
}

float CGlobalMatchingBP::WindowCostForNodes(const CFeatureMatchingNode& a,
                                            const CFeatureMatchingNode& b, float xa, float ya,
                                            float xb, float yb) const {
  return WindowCostSubpixel(*images[a.frame_slot], *images[b.frame_slot], xa, ya, xb, yb,
                            window_radius);
}

void CGlobalMatchingBP::BuildPairwiseTables(double smoothness) {
  for (int32_t n = 0; n + 1 < NodeCount(); ++n) {
    CFeatureMatchingNode& a = *MatchingNode(n);
    CFeatureMatchingNode& b = *MatchingNode(n + 1);
    const int32_t a_labels = a.LabelCount();
    const int32_t b_labels = b.LabelCount();
    auto a_table = std::make_unique<ZImage<float>>(a_labels, b_labels, 1);
    auto b_table = std::make_unique<ZImage<float>>(b_labels, a_labels, 1);
    for (int32_t i = 0; i < a_labels; ++i) {
      const auto [xi, yi] = a.labels[i];
      for (int32_t j = 0; j < b_labels; ++j) {
        const auto [xj, yj] = b.labels[j];
        const double cost = smoothness * WindowCostForNodes(a, b, xi, yi, xj, yj) +
                            kDistanceWeight * (std::fabs(xi - xj) + std::fabs(yi - yj));
        a_table->At(i, j) = static_cast<float>(cost);
        b_table->At(j, i) = static_cast<float>(cost);
      }
    }
    const int32_t b_in_a = a.IndexOfNeighbour(&b);
    const int32_t a_in_b = b.IndexOfNeighbour(&a);
    if (b_in_a < 0 || a_in_b < 0) continue;
    a.pairwise_tables[b_in_a] = std::move(a_table);
    b.pairwise_tables[a_in_b] = std::move(b_table);
    a.message_buffers[b_in_a] = std::make_unique<ZVector<float>>();
    a.message_buffers[b_in_a]->Create(b_labels, 2);
    b.message_buffers[a_in_b] = std::make_unique<ZVector<float>>();
    b.message_buffers[a_in_b]->Create(a_labels, 2);
  }
}

void CGlobalMatchingBP::SolveChain() {
  const int32_t n = NodeCount();
  if (n == 0) return;
  const int32_t m = nodes[0]->LabelCount();
  if (m == 0) return;
  std::vector<int32_t> to_next(n, -1);  // position of node f + 1 in node f's neighbour list
  for (int32_t f = 0; f < n; ++f) {
    if (nodes[f]->LabelCount() != m || static_cast<int32_t>(nodes[f]->data_costs.size()) != m) return;
    if (f + 1 < n) {
      to_next[f] = nodes[f]->IndexOfNeighbour(nodes[f + 1]);
      if (to_next[f] < 0 || !nodes[f]->pairwise_tables[to_next[f]]) return;
    }
  }

  // cost(f, l): cheapest labelling of nodes 0..f with node f on l; back(f, l): node f - 1's label.
  std::vector<float> cost(static_cast<size_t>(n) * m);
  std::vector<int32_t> back(static_cast<size_t>(n) * m, 0);
  for (int32_t l = 0; l < m; ++l) cost[l] = nodes[0]->DataCost(l);
  for (int32_t f = 1; f < n; ++f) {
    const CGibbsNode<float>& previous = *nodes[f - 1];
    for (int32_t l = 0; l < m; ++l) {
      float best = 1e20f;
      int32_t best_k = 0;
      for (int32_t k = 0; k < m; ++k) {
        const float c = 2 * previous.PairwiseCost(to_next[f - 1], k, l) + cost[(f - 1) * m + k];
        if (c < best) {
          best = c;
          best_k = k;
        }
      }
      cost[f * m + l] = nodes[f]->DataCost(l) + best;
      back[f * m + l] = best_k;
    }
  }
  std::vector<int32_t> chosen(n, 0);
  float best = 1e20f;
  for (int32_t l = 0; l < m; ++l) {
    if (cost[(n - 1) * m + l] < best) {
      best = cost[(n - 1) * m + l];
      chosen[n - 1] = l;
    }
  }
  for (int32_t f = n - 2; f >= 0; --f) chosen[f] = back[(f + 1) * m + chosen[f + 1]];
  for (int32_t f = 0; f < n; ++f) nodes[f]->current_label = chosen[f];

  // Report: running data cost, the edge to the predecessor, and every edge of the node.
  float data_sum = 0.0f;
  for (int32_t f = 0; f < n; ++f) {
    const CGibbsNode<float>& node = *nodes[f];
    data_sum += node.DataCost(chosen[f]);
    std::printf("%f\t", data_sum);
    if (f > 0) {
      const CGibbsNode<float>& previous = *nodes[f - 1];
      std::printf("%d,%f,", to_next[f - 1], previous.PairwiseCost(to_next[f - 1], chosen[f - 1], chosen[f]));
    }
    for (int32_t k = 0; k < node.NeighbourCount(); ++k) {
      std::printf("%f,", node.PairwiseCost(k, chosen[f], node.Neighbour(k)->current_label));
    }
    std::printf("\n");
  }
  for (int32_t f = 0; f < n; ++f) {
    CFeatureMatchingNode& node = *MatchingNode(f);
    const auto [x, y] = node.labels[chosen[f]];
    std::printf("Best Label:%d, x:%f, y:%f, x':%f, y':%f\n", chosen[f], node.x, node.y, x, y);
    node.x = x;
    node.y = y;
  }
}

void CGlobalMatchingBP::GreedyChainLabels() {
  for (int32_t n = 0; n < NodeCount(); ++n) {
    if (MatchingNode(n)->labels.size() <= static_cast<size_t>(kCentreLabel)) return;
  }
  if (NodeCount() == 0) return;
  CFeatureMatchingNode* previous = MatchingNode(0);
  previous->current_label = kCentreLabel;
  for (int32_t n = 0; n < NodeCount(); ++n) {
    CFeatureMatchingNode& node = *MatchingNode(n);
    if (n > 0) {
      const auto [px, py] = previous->labels[previous->current_label];
      float best = 1e20f;
      for (int32_t k = 0; k < static_cast<int32_t>(node.labels.size()); ++k) {
        const float c = WindowCostForNodes(*previous, node, px, py, node.labels[k].first,
                                           node.labels[k].second);
        if (c < best) {
          best = c;
          node.current_label = k;
        }
      }
    }
    const auto [x, y] = node.labels[node.current_label];
    std::printf("Best Label:%d, x:%f, y:%f\n", node.current_label, x, y);
    previous = &node;
  }
}

void RefineManualTrackBP(ManualMatchSet* track, int32_t current_frame, int32_t keys_per_side,
                         double range, int32_t passes, double smoothness,
                         tirn::BpRefineTrace* trace) {
  if (!track) return;
  std::vector<TrackObservation>& observations = track->Observations();
  int32_t current = -1;
  for (int32_t i = 0; i < static_cast<int32_t>(observations.size()); ++i) {
    if (observations[i].frame == current_frame) {
      current = i;
      break;
    }
  }
  if (current < 0) return RefuseRefinement("no observation in this frame", current_frame);
  if (passes < 1) return RefuseRefinement("no pass asked for", current_frame);
  if (keys_per_side < 1) return RefuseRefinement("no key asked for", current_frame);
  const bool marked = HasKeyMark(observations);
  int32_t left_end = -1;
  int32_t right_end = -1;
  if (marked) {
    left_end = FindKeyEnd(observations, current, -1, keys_per_side);
    right_end = FindKeyEnd(observations, current, +1, keys_per_side);
    if (left_end < 0 || right_end < 0) {
      return RefuseRefinement("no key on both sides before a gap or the end", current_frame);
    }
  } else {
    left_end = RunEnd(observations, current, -1, kUnmarkedKeyReachFrames);
    right_end = RunEnd(observations, current, +1, kUnmarkedKeyReachFrames);
    if (left_end == right_end) {
      return RefuseRefinement("no observation in the frame before or after", current_frame);
    }
  }

  const int32_t n = right_end - left_end + 1;
  // Which nodes act as keys: the marked observations, or the two ends of an unmarked chain.
  std::vector<bool> key_node(static_cast<size_t>(n));
  for (int32_t d = 0; d < n; ++d) {
    key_node[d] = marked ? IsKey(observations[left_end + d]) : (d == 0 || d == n - 1);
  }
  const int32_t first_frame = observations[left_end].frame;
  CGlobalMatchingBP matcher;
  for (int32_t d = 0; d < n; ++d) {
    auto image = std::make_unique<ZImage<float>>();
    if (!tirn::LoadFrameZImage(first_frame + d, *image) ||
        (d > 0 && !image->SameShape(*matcher.images[0]))) {
      return RefuseRefinement("a frame picture of the chain cannot be read at one size",
                              current_frame);
    }
    matcher.images.push_back(std::move(image));
  }

  std::vector<std::unique_ptr<CFeatureMatchingNode>> nodes;
  for (int32_t d = 0; d < n; ++d) {
    auto node = std::make_unique<CFeatureMatchingNode>();
    node->x = observations[left_end + d].x;
    node->y = observations[left_end + d].y;
    node->frame_slot = d;
    matcher.nodes.push_back(node.get());
    nodes.push_back(std::move(node));
  }
  for (int32_t d = 0; d + 1 < n; ++d) nodes[d]->LinkNeighbours(nodes[d + 1].get());

  for (int32_t d = 0; d < n; ++d) {
    int32_t left = d;
    while (!key_node[left]) --left;
    int32_t right = d;
    while (!key_node[right]) ++right;
    nodes[d]->left_key = left;
    nodes[d]->right_key = right;
    std::printf("Left:%d,Right:%d\n", left, right);
  }

  matcher.label_step = static_cast<float>(range / matcher.grid_half_width);
  for (int32_t pass = 0; pass < passes; ++pass) {
    matcher.label_step /= 2;
    matcher.window_radius = kPassWindowRadius;
    matcher.GenerateLabels();
    matcher.ComputeDataCosts();
    for (int32_t d = 0; d < n; ++d) {
      if (key_node[d]) {
        nodes[d]->data_costs[CGlobalMatchingBP::kCentreLabel] -= kKeyBonus;
      }
    }
    matcher.BuildPairwiseTables(smoothness);
    const float before = matcher.Energy();
    std::printf("Energy:%f\n", before);
    matcher.SolveChain();
    const float after = matcher.Energy();
    std::printf("Energy:%f\n", after);
    if (trace) {
      trace->label_steps.push_back(matcher.label_step);
      trace->energies_before.push_back(before);
      trace->energies_after.push_back(after);
    }
  }

  for (int32_t d = 0; d < n; ++d) {
    observations[left_end + d].x = nodes[d]->x;
    observations[left_end + d].y = nodes[d]->y;
  }
}
