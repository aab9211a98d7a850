// A table of shots laid end to end on one global frame axis, each covering a range of global
// frames with the frames of its own model.
#pragma once

#include <cstdint>
#include <vector>

class StructureMotion;
class VideoFrame;

namespace tirn {

// A shot: global frames first .. last (inclusive) showing the frames 0 .. last - first of its
// model.
struct VideoShot {
  int32_t first = 0;
  int32_t last = -1;
  StructureMotion* model = nullptr;  // not owned

  int32_t GetFrameCount() const { return last - first + 1; }
  int32_t ToGlobal(int32_t local) const { return local + first; }
  int32_t ToLocal(int32_t global) const { return global - first; }
  // The model's frame at a local index; null outside the model.
  VideoFrame* GetFrame(int32_t local) const;
};

class VideoSetsManager {
 public:
  VideoSetsManager() = default;
  virtual ~VideoSetsManager();
  VideoSetsManager(const VideoSetsManager&) = delete;
  VideoSetsManager& operator=(const VideoSetsManager&) = delete;

  // The local frame of a global frame in the first shot (in list order) that covers it, with the
  // shot's index; -1 and index -1 when no shot covers it.
  int32_t FindShot(int32_t global, int32_t& shot_index) const;
  VideoFrame* GetFrameAt(int32_t global) const;
  // Null, respectively -1, for a shot index outside the list.
  VideoFrame* GetShotFrame(int32_t shot_index, int32_t local) const;
  int32_t ShotToGlobal(int32_t shot_index, int32_t local) const;
  // One entry per global frame up to the last shot's last frame, each the frame of the shot
  // covering it (null where none does).
  void BuildFrameTable();

  std::vector<VideoShot*> shots;  // owned
  std::vector<VideoFrame*> frame_table;
};

class TirnVideoSetsManager : public VideoSetsManager {};

// The process-wide table; null outside the start-up lifetime.
TirnVideoSetsManager* GlobalVideoSetsManager();
void SetGlobalVideoSetsManager(TirnVideoSetsManager* manager);

}  // namespace tirn
