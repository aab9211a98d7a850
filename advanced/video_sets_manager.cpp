// A table of shots laid end to end on one global frame axis.
#include "advanced/video_sets_manager.h"

#include "model/structure_motion.h"

namespace tirn {

namespace {
// Translates between global frame numbers and the frames of each shot's own model. The lookups
// walk the shot list on every call, while BuildFrameTable fills a snapshot that later changes to
// the shots do not reach until it is built again. Where shots overlap the two differ: a lookup
// takes the first shot in the list, the table keeps the last.
TirnVideoSetsManager* g_video_sets_manager = nullptr;
}  // namespace

TirnVideoSetsManager* GlobalVideoSetsManager() { return g_video_sets_manager; }
void SetGlobalVideoSetsManager(TirnVideoSetsManager* manager) { g_video_sets_manager = manager; }

VideoFrame* VideoShot::GetFrame(int32_t local) const {
  return model ? model->GetFrame(local) : nullptr;
}

VideoSetsManager::~VideoSetsManager() {
  for (VideoShot* shot : shots) delete shot;
}

// With shots covering 0..9 and 10..24, global frame 12 gives shot index 1 and local frame 2.
int32_t VideoSetsManager::FindShot(int32_t global, int32_t& shot_index) const {
  for (size_t i = 0; i < shots.size(); ++i) {
    if (shots[i]->first <= global && global <= shots[i]->last) {
      shot_index = static_cast<int32_t>(i);
      return shots[i]->ToLocal(global);
    }
  }
  shot_index = -1;
  return -1;
}

VideoFrame* VideoSetsManager::GetFrameAt(int32_t global) const {
  int32_t shot_index = -1;
  const int32_t local = FindShot(global, shot_index);
  // A global frame that no shot covers arrives here with index -1, which GetShotFrame turns into
  // null.
  return GetShotFrame(shot_index, local);
}

VideoFrame* VideoSetsManager::GetShotFrame(int32_t shot_index, int32_t local) const {
  if (shot_index < 0 || shot_index >= static_cast<int32_t>(shots.size())) return nullptr;
  return shots[static_cast<size_t>(shot_index)]->GetFrame(local);
}

int32_t VideoSetsManager::ShotToGlobal(int32_t shot_index, int32_t local) const {
  if (shot_index < 0 || shot_index >= static_cast<int32_t>(shots.size())) return -1;
  return shots[static_cast<size_t>(shot_index)]->ToGlobal(local);
}

void VideoSetsManager::BuildFrameTable() {
  frame_table.clear();
  // The table's size comes from the shot at the end of the list, not from the largest last frame.
  if (shots.empty() || shots.back()->last < 0) return;
  frame_table.assign(static_cast<size_t>(shots.back()->last) + 1, nullptr);
  for (const VideoShot* shot : shots) {
    for (int32_t j = 0; j <= shot->last - shot->first; ++j) {
      const int32_t global = shot->first + j;
      // A shot earlier in the list may reach past the last shot's end; those frames get no entry.
      if (global < 0 || global >= static_cast<int32_t>(frame_table.size())) continue;
      frame_table[static_cast<size_t>(global)] = shot->GetFrame(j);
    }
  }
}

}  // namespace tirn
