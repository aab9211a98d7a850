// CPlayControl: the owner of the current frame and of timer playback through the sequence.
#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>

class CGraphCtrl;
class CTimeLineCtrl;
class CViewToolBar;

namespace tirn {

class TimerWindow;

// The main window as the play control reaches it. A display that does not exist (yet) is null.
class PlayControlHost {
 public:
  virtual ~PlayControlHost() = default;
  virtual CTimeLineCtrl* GetTimeLineCtrl() = 0;
  virtual CGraphCtrl* GetGraphRuler() = 0;
  virtual QObject* GetInspectorSheet() = 0;
  virtual CViewToolBar* GetViewToolBar() = 0;
  // The frame's active view, which runs the playback timer.
  virtual TimerWindow* GetActiveTimerView() = 0;
};

inline constexpr int kPlayTimerId = 9999;
inline constexpr int kPlayTimerPeriodMs = 40;

}  // namespace tirn

class CPlayControl {
 public:
  enum LoopMode { kOnce = 0, kLoop = 1, kAutoReverse = 2 };

  CPlayControl() = default;
  virtual ~CPlayControl() {}
  CPlayControl(const CPlayControl&) = delete;
  CPlayControl& operator=(const CPlayControl&) = delete;

  // The one entry for a frame change: 0 and nothing else for a frame outside 0..count-1;
  // otherwise tells the time line, the graph ruler, the inspector (0x671) and the slider, stores
  // the frame, has the view render it (0x83EB) and returns 1. Called from another thread, it
  // runs on the user-interface thread and returns when the displays show the frame.
  int SetCurrentFrame(int frame);
  int GetCurrentFrame() const { return current_frame_; }
  // Stores the count as given; the displays get it with 0 shown as 50.
  void SetFrameCount(int count);
  int GetFrameCount() const { return frame_count_; }

  void PlayForward();
  void PlayBackward();
  void Stop();
  // One playback tick of the 40 ms timer.
  void OnTimerStep();
  // The playback timer's tick at `now`. Frame n of a run is due n periods after Play; a tick
  // that comes a whole period or more after its time skips the frames that are overdue and
  // shows the one due now, so playback keeps the sequence's rate when drawing cannot. Playing
  // once, the last frame is always shown.
  void OnPlayTimer(std::chrono::steady_clock::time_point now);
  // Frames skipped by late ticks since the last Play, and when that Play was.
  int64_t GetSkippedFrames() const { return skipped_frames_; }
  std::chrono::steady_clock::time_point GetPlayStart() const { return play_started_; }
  void StepForward(int n);
  void StepBackward(int n);
  void SetPlayOnce() { loop_mode_ = kOnce; }
  void SetPlayLoop() { loop_mode_ = kLoop; }
  void SetPlayAutoReverse() { loop_mode_ = kAutoReverse; }
  // Sends 0x83EB with the current frame to the registered view; returns 1.
  int NotifyActiveView();

  int GetLoopMode() const { return loop_mode_; }
  bool IsForward() const { return forward_; }
  int IsPlaying() const { return playing_; }
  int GetStep() const { return step_; }

  // The consumer of 0x83EB; the main view registers itself when it is built and leaves when it
  // is destroyed.
  void SetActiveView(QObject* view) { active_view_ = view; }
  QObject* GetActiveView() const { return active_view_; }
  // The main window; null while there is none.
  void SetHost(tirn::PlayControlHost* host) { host_ = host; }
  tirn::PlayControlHost* GetHost() const { return host_; }

 private:
  void Play(bool forward);
  // Moves one tick on in the loop mode, showing the new frame when `show`; false when playback
  // stopped instead.
  bool Advance(bool show);

  QObject* active_view_ = nullptr;
  int playing_ = 0;
  int step_ = 1;
  int current_frame_ = 0;
  int frame_count_ = 50;
  bool forward_ = false;
  int loop_mode_ = kOnce;
  tirn::PlayControlHost* host_ = nullptr;
  std::chrono::steady_clock::time_point play_started_{};
  int64_t ticks_played_ = 0;
  int64_t skipped_frames_ = 0;
};
