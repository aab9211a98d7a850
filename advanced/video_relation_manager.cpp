// The relation manager's maps of the current sequence and its block search.
#include "advanced/video_relation_manager.h"

#include <cstdio>

#include "estimation/sparse_matrix.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "model/match_set.h"
#include "model/track_linker.h"

namespace tirn {

namespace {

// Not owned: SetVideoRelationManager replaces the pointer without deleting the manager it held.
CVideoRelationManager* g_relation_manager = nullptr;

}  // namespace

// The reason is cleared before the attempt, so PictureError speaks of the latest picture only and
// a success leaves it empty.
bool CVideoRelationManager::SaveMapPicture(float maximum, bool normalised, const std::string& path) {
  picture_error_.clear();
  if (SaveSimilarityMapImage(map_, maximum, normalised, path, &picture_error_)) return true;
  std::printf("The map picture %s was not written: %s\n", path.c_str(), picture_error_.c_str());
  return false;
}

CVideoRelationManager* VideoRelationManager() { return g_relation_manager; }
void SetVideoRelationManager(CVideoRelationManager* manager) { g_relation_manager = manager; }

// Looked up at each call rather than stored, so a manager built without a model follows whatever
// the global project is at that moment. The result can be null, which the callers here test for.
CameraMotion* CVideoRelationManager::Model() const { return model_ ? model_ : GlobalModel(); }

bool CVideoRelationManager::BuildSequentialMatchingMap(const std::string& path) {
  CameraMotion* model = Model();
  const int32_t n = model ? model->GetFrameCount() : 0;
  // Without a model n is 0, so the map becomes empty instead of keeping the cells of an earlier
  // sequence.
  map_ = SimilarityMap::Zero(n, n);
  if (model && model->linker) {
    for (const MatchSet* track : model->linker->all_tracks) {
      const int32_t count = track->GetObservationCount();
      for (int32_t p = 0; p < count; ++p) {
        const int32_t fp = track->GetObservation(p)->frame;
        if (fp < 0 || fp >= n) continue;
        // Both loops run over all observations, p == q included, which makes the map symmetric and
        // fills its diagonal. A track seen in frames 2 and 5 adds 1 to each of (2,2), (2,5), (5,2)
        // and (5,5). The work grows with the square of the track length.
        for (int32_t q = 0; q < count; ++q) {
          const int32_t fq = track->GetObservation(q)->frame;
          if (fq >= 0 && fq < n) map_(fp, fq) += 1.0f;
        }
      }
    }
  }
  const float maximum = SimilarityMapMaximum(map_);
  const bool saved = SaveMapPicture(maximum, false, path);
  std::printf("Max Value:%f\n", maximum);
  return saved;
}

// Every refusal returns before map_ is reassigned, so a refused call keeps the previous map. The
// negative result cannot be mistaken for the maximum of a map without matches, which is 0.
float CVideoRelationManager::BuildDescriptorMap(const DescriptorMapVariant& variant) {
  CameraMotion* model = Model();
  if (!model || !model->linker) {
    std::printf("The map was not built: there is no project.\n");
    return -1.0f;
  }
  // The query size is one more than the neighbour count, so a size of 4 is tested as 3 neighbours.
  if (!DescriptorNeighbourCountUsable(variant.query_size - 1)) {
    std::printf("The map was not built: the neighbour count must be from 1 to %d.\n",
                kMaxDescriptorNeighbours);
    return -1.0f;
  }
  const std::vector<MatchSet*>& tracks = model->linker->selected_tracks;
  const std::string problem = DescribeMissingDescriptors(tracks, 2);
  if (!problem.empty()) {
    std::printf("The map was not built: %s\n", problem.c_str());
    return -1.0f;
  }
  const int32_t n = model->GetFrameCount();
  map_ = SimilarityMap::Zero(n, n);
  CSparseMatrix similarity;
  int32_t matches = 0;
  AccumulateTrackSimilarity(tracks, variant, similarity, &matches);
  if (variant.count_matches) {
    if (variant.pairing == MapPairing::kUnion) std::printf("test!\n");
    std::printf("\nMatch Count:%d\n", matches);
  }
  if (variant.line_before_pairs) std::fputs(variant.line_before_pairs, stdout);
  // Must get the same track list as the accumulation above, since the similarity entries are
  // meaningful only for that list and its order.
  AddTrackPairsToMap(tracks, similarity, variant.pairing, nullptr, 0, map_);
  // Either branch yields the maximum of the raw cells, so the value the callers print is
  // comparable whether or not the map was normalised.
  return variant.normalise ? NormaliseSimilarityMap(map_) : SimilarityMapMaximum(map_);
}

bool CVideoRelationManager::BuildFullMatchingMap(const std::string& path, int32_t neighbours) {
  const float maximum = BuildDescriptorMap(DescriptorMapVariant::Full(neighbours));
  if (maximum < 0.0f) return false;
  const bool saved = SaveMapPicture(maximum, false, path);
  std::printf("Max Value:%f\n", maximum);
  return saved;
}

bool CVideoRelationManager::BuildSubSequenceMatchingMap(const std::string& path,
                                                        int32_t neighbours) {
  const float maximum = BuildDescriptorMap(DescriptorMapVariant::SubSequence(neighbours));
  if (maximum < 0.0f) return false;
  const bool saved = SaveMapPicture(maximum, false, path);
  std::printf("Max Value:%f\n", maximum);
  return saved;
}

bool CVideoRelationManager::BuildMergeMap(int32_t neighbours, const std::string& check_image_path) {
  const float maximum = BuildDescriptorMap(DescriptorMapVariant::MergePass(neighbours));
  if (maximum < 0.0f) return false;
  std::printf("Max Value:%f\n", maximum);
  // The result is ignored on purpose of the return value: true here means that the map is ready
  // for merging, and a failed picture shows only in picture_error_. The flag tells the writer that
  // the cells are already scaled to 0..1.
  if (!check_image_path.empty()) SaveMapPicture(maximum, true, check_image_path);
  return true;
}

bool CVideoRelationManager::FindSimilarBlock(std::vector<int32_t>& list_a,
                                             std::vector<int32_t>& list_b, double threshold,
                                             int32_t range, VisitedMask& visited,
                                             FrameBlock* block) {
  const CameraMotion* model = Model();
  const int32_t min_length = model ? model->min_track_length : 1;
  // The qualification is needed: inside this member the plain name finds the member itself and
  // hides the free function. The lists, the visited mask and the block go straight through, so
  // their state between calls belongs to the caller.
  return tirn::FindSimilarBlock(map_, visited, threshold, range, min_length, list_a, list_b, block);
}

}  // namespace tirn
