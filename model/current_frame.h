// The current-frame service: where the trackers and project readers move the shown frame.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace tirn {

// Owner of the current frame as the core sees it. The application installs its play control;
// headless runs keep the RecordingFrameSink.
class CurrentFrameSink {
 public:
  virtual ~CurrentFrameSink() = default;
  // 0 and no change for a frame outside 0..frame count-1; otherwise makes it current, returns 1.
  virtual int32_t SetCurrentFrame(int32_t frame) = 0;
  // Follows the project's frame count (after a project load or a sequence import).
  virtual void SetFrameCount(int32_t count) = 0;
};

// Keeps the frame count, the current frame and every accepted frame. Thread-safe: trackers call
// it from the processing worker.
class RecordingFrameSink : public CurrentFrameSink {
 public:
  int32_t SetCurrentFrame(int32_t frame) override;
  void SetFrameCount(int32_t count) override;

  int32_t CurrentFrame() const;
  int32_t FrameCount() const;
  std::vector<int32_t> History() const;  // accepted frames in call order

 private:
  mutable std::mutex mutex_;
  int32_t count_ = 0;
  int32_t current_ = 0;
  std::vector<int32_t> history_;
};

// The installed sink; the headless RecordingFrameSink until another is installed.
CurrentFrameSink& CurrentFrameService();
// Installs a sink (not owned; it must outlive its use). Null restores the headless one.
void SetCurrentFrameService(CurrentFrameSink* sink);

// Sets the installed sink's frame count to the global project's frame count (0 without a model).
void SyncPlayControlFrameCount();

}  // namespace tirn
