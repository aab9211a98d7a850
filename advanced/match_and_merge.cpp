// Match&Merge: merge-pass maps, blocks taken from them, and the merging of matched tracks.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "advanced/track_correspondence.h"
#include "advanced/video_relation_manager.h"
#include "base/prompts.h"
#include "base/text_numbers.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"

namespace tirn {

namespace {

// Observations of a merged track follow each other in frame order, as linking makes them.
void SortObservationsByFrame(MatchSet* track) {
  // Only tracks stored as ObservationVectorTrack<DescriptorMatchSet> give access to their
  // observation list; any other kind keeps its order unchanged.
  auto* stored = dynamic_cast<ObservationVectorTrack<DescriptorMatchSet>*>(track);
  if (!stored) return;
  std::stable_sort(
      stored->Observations().begin(), stored->Observations().end(),
      [](const TrackObservation& a, const TrackObservation& b) { return a.frame < b.frame; });
}

// The group must not be empty, because front() is read after the loop. The caller passes only
// groups of two or more.
void PrintConflictingGroup(const std::vector<TrackMatchNode*>& group) {
  for (const TrackMatchNode* member : group) {
    std::printf("%d:", member->number);
    for (int32_t k = 0; k < member->track->GetObservationCount(); ++k) {
      std::printf("%d ", member->track->GetObservation(k)->frame);
    }
    std::printf("\n");
  }
  std::printf("\n");
  std::printf("\nindex:%d\n", group.front()->number);
}

// Deletes the absorbed tracks and keeps the others in their order; each survivor's index becomes
// its position and its colour goes with it. Features that still name an absorbed track are
// pointed at the track that absorbed it.
void RemoveAbsorbedTracks(CameraMotion& model,
                          const std::unordered_map<MatchSet*, MatchSet*>& absorbed_by) {
  // Held by reference, so the assignment further down replaces the linker's own list.
  std::vector<MatchSet*>& tracks = model.linker->all_tracks;
  // Colours belong to tracks by position only. When the two lists differ in length that link is
  // missing, and the colours are left as they are.
  const bool colours_follow = model.track_colors.size() == tracks.size();
  std::vector<MatchSet*> survivors;
  std::vector<TrackColor> colours;
  survivors.reserve(tracks.size());
  for (size_t i = 0; i < tracks.size(); ++i) {
    if (absorbed_by.count(tracks[i])) continue;
    survivors.push_back(tracks[i]);
    if (colours_follow) colours.push_back(model.track_colors[i]);
  }
  // Features are redirected before the deletion, so none is left naming a freed track. One lookup
  // is enough as long as no head is itself a key of absorbed_by.
  for (VideoFrame* frame : model.frames) {
    for (FeaturePoint& feature : frame->features) {
      const auto it = absorbed_by.find(feature.track);
      if (it != absorbed_by.end()) feature.track = it->second;
    }
  }
  // The selection holds the same pointers as all_tracks, so the absorbed ones must leave it before
  // they are freed.
  std::erase_if(model.linker->selected_tracks,
                [&](MatchSet* track) { return absorbed_by.count(track) != 0; });
  // From here until the next assignment all_tracks still contains freed pointers; nothing may walk
  // it in between.
  for (const auto& [track, head] : absorbed_by) delete track;
  tracks = std::move(survivors);
  // With five tracks of which 1 and 3 were absorbed, the survivors 0, 2 and 4 receive the indices
  // 0, 1 and 2.
  for (size_t i = 0; i < tracks.size(); ++i) tracks[i]->index = static_cast<int32_t>(i);
  if (colours_follow) model.track_colors = std::move(colours);
}

}  // namespace

// Returns the first obstacle found, or an empty text when the merge can run. The linker is tested
// before the last line reads its selected tracks, so the order of the checks matters.
std::string DescribeMatchAndMergeProblem(const CameraMotion& model,
                                         const MatchAndMergeOptions& options) {
  if (!DescriptorNeighbourCountUsable(options.neighbours)) {
    return FormatC("the neighbour count (ANN Count) must be from 1 to %d.", kMaxDescriptorNeighbours);
  }
  if (options.block_range < 0) return "the block range must not be negative.";
  if (options.passes < 0 || options.merge_count < 0 || options.block_limit < 0) {
    return "the pass count, the block number and the block limit must not be negative.";
  }
  // Rejects NaN as well as both infinities.
  if (!std::isfinite(options.block_threshold)) return "the block threshold must be a number.";
  if (!model.linker || model.GetFrameCount() == 0) return "the project has no tracks.";
  return DescribeMissingDescriptors(model.linker->selected_tracks, 2);
}

// Both lists name frames of the one current model. The result is the number of tracks that
// all_tracks lost, and 0 when there was nothing to match.
int32_t CVideoRelationManager::MergeTracksOfBlock(const std::vector<int32_t>& list_a,
                                                  const std::vector<int32_t>& list_b) {
  CameraMotion* model = Model();
  if (!model || !model->linker) return 0;
  TrackMatchSettings settings;
  // The matching scale is image width plus height, 3000 for 1920 by 1080, and never less than 1
  // even when the model has no image size.
  settings.scale = std::max(1, model->image_width + model->image_height);
  TrackCorrespondence match;
  if (!MatchTracksBetweenFrameSets(*model, list_a, *model, list_b, settings, match)) return 0;

  // One flag per node, shared by all the collections below, so that a node already reached does
  // not start a second group.
  std::vector<bool> reached(match.nodes.size(), false);
  std::unordered_map<MatchSet*, MatchSet*> absorbed_by;
  std::vector<TrackMatchNode*> group;
  // Only the first Set1Count() nodes start a group; later nodes come in through their connection
  // to one of these.
  for (int32_t i = 0; i < match.Set1Count(); ++i) {
    if (reached[i]) continue;
    group.clear();
    CollectConnectedTracks(&match.nodes[i], group, reached);
    if (group.size() < 2) continue;
    // Tracks seen in one frame are two points: the group holds a wrong match somewhere.
    if (GroupHasFrameConflict(group)) {
      PrintConflictingGroup(group);
      continue;
    }
    // The first collected track survives and takes in the rest. For a group A, B, C, both B and C
    // are appended to A and recorded as absorbed by A.
    MatchSet* head = group.front()->track;
    for (size_t m = 1; m < group.size(); ++m) {
      head->AppendTrack(*group[m]->track, model);
      absorbed_by[group[m]->track] = head;
    }
    // Sorting once after the last member is enough, since nothing reads the order in between.
    SortObservationsByFrame(head);
  }
  std::printf("Filter Count:%d\n", match.filter_count);
  std::printf("Merge Count:%d\n", static_cast<int32_t>(absorbed_by.size()));

  const int32_t before = static_cast<int32_t>(model->linker->all_tracks.size());
  // Deletion waits until every group is handled, because the nodes still point at the tracks.
  // After this call the nodes of absorbed tracks must not be followed.
  RemoveAbsorbedTracks(*model, absorbed_by);
  const int32_t after = static_cast<int32_t>(model->linker->all_tracks.size());
  std::printf("Org Track Count:%d\t Curr Track Count:%d, iMegeCount:%d\n", before, after,
              before - after);
  model->SelectTracks();
  return before - after;
}

// Takes blocks from the current map one after another and returns how many were handed to the
// track merge, including those that absorbed nothing.
int32_t CVideoRelationManager::MergeBlocks(double block_threshold, int32_t block_range,
                                           int32_t merge_count, int32_t block_limit) {
  const CameraMotion* model = Model();
  const int32_t n = model ? model->GetFrameCount() : 0;
  // Created once per call and passed to every search, so what one search marks is known to the
  // next.
  VisitedMask visited;
  visited.Create(n, n, 1, 0);
  std::vector<int32_t> list_a, list_b;
  int32_t misses = 0, merged_blocks = 0;
  for (int32_t repetition = 0; repetition < block_limit; ++repetition) {
    // A map without a positive cell left offers no further block.
    if (!FindSimilarBlock(list_a, list_b, block_threshold, block_range, visited)) break;
    // A block with fewer than three frames on a side uses up a repetition, but counts neither as
    // merged nor as a miss.
    if (list_a.size() < 3 || list_b.size() < 3) continue;
    const int32_t absorbed = MergeTracksOfBlock(list_a, list_b);
    ++merged_blocks;
    // Misses add up over the whole call and need not be consecutive. With merge_count 10 and
    // blocks absorbing 12, 4, 15, 9 and 3 tracks, the third miss comes at the fifth block and ends
    // the loop. A merge_count of 0 never produces a miss.
    if (absorbed < merge_count && ++misses > 2) {
      std::printf("\nMerge Stop!!!\n\n\n");
      break;
    }
  }
  return merged_blocks;
}

MatchAndMergeReport CVideoRelationManager::MatchAndMerge(const MatchAndMergeOptions& options) {
  std::printf(
      "Ann Count:%d, blockThreshold:%f, BlockRange:%d, iMatchThreshold:%d, MergeCount:%d, "
      "Pass:%d\n",
      options.neighbours, options.block_threshold, options.block_range, options.match_threshold,
      options.merge_count, options.passes);
  MatchAndMergeReport report;
  CameraMotion* model = Model();
  report.problem = model ? DescribeMatchAndMergeProblem(*model, options) : "there is no project.";
  if (!report.problem.empty()) {
    std::printf("Tracks not merged: %s\n", report.problem.c_str());
    PromptService().ShowMessage("Tracks cannot be merged: " + report.problem, "Track Merge",
                                PromptButtons::kOk);
    return report;
  }
  report.tracks_before = static_cast<int32_t>(model->linker->all_tracks.size());
  for (int32_t pass = 0; pass < options.passes; ++pass) {
    // A pass whose map cannot be built (fewer than two selected tracks left) ends the run.
    const std::string& picture = report.picture_failure.empty() ? options.check_image_path : std::string();
    // The map is built anew in each pass, because the previous pass changed the tracks it is made
    // from.
    if (!BuildMergeMap(options.neighbours, picture)) break;
    // The first failure is kept: once it is set, later passes get no picture path and go on
    // merging without a picture.
    if (!picture.empty() && !PictureError().empty()) report.picture_failure = PictureError();
    report.blocks_merged += MergeBlocks(options.block_threshold, options.block_range,
                                        options.merge_count, options.block_limit);
  }
  // Done once after the last pass, and also when a pass ended the run early.
  model->RebuildFeaturesFromTracks(true);
  report.tracks_after = static_cast<int32_t>(model->linker->all_tracks.size());
  report.ran = true;
  return report;
}

// Options without a parameter here keep the defaults of MatchAndMergeOptions, and the report is
// dropped.
void CVideoRelationManager::MatchAndMerge(int32_t neighbours, double block_threshold,
                                          int32_t block_range, int32_t match_threshold,
                                          int32_t merge_count, int32_t passes) {
  MatchAndMergeOptions options;
  options.neighbours = neighbours;
  options.block_threshold = block_threshold;
  options.block_range = block_range;
  options.match_threshold = match_threshold;
  options.merge_count = merge_count;
  options.passes = passes;
  MatchAndMerge(options);
}

int32_t CVideoRelationManager::MergeBestBlock(const std::string& check_image_path) {
  CameraMotion* model = Model();
  const float maximum = BuildDescriptorMap(DescriptorMapVariant::OneShot());
  // Only a negative result ends here; a maximum of 0 goes on to the block search.
  if (maximum < 0.0f) return 0;
  // The OneShot variant asks for a normalised map, which is why the picture is saved with the
  // normalised flag set.
  if (!check_image_path.empty()) SaveMapPicture(maximum, true, check_image_path);
  std::printf("Max Value:%f\n", maximum);
  std::vector<int32_t> list_a, list_b;
  if (!model || !FindBestBlock(map_, list_a, list_b)) return 0;
  return MergeTracksOfBlock(list_a, list_b);
}

}  // namespace tirn
