// Numbered window timers: a window starts, restarts and kills timers by its own ids.
#pragma once

#include <QBasicTimer>
#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>

namespace tirn {

// A window that owns numbered timers. Setting a timer whose id runs already replaces it (only
// the period changes); each tick calls OnTimer with the id.
class TimerWindow {
 public:
  virtual ~TimerWindow() = default;
  virtual void SetTimer(int id, int period_ms) = 0;
  virtual void KillTimer(int id) = 0;
  virtual bool IsTimerActive(int id) const = 0;
};

// When the ticks of a repeating timer are due: tick n at start + n x period, whatever the
// handlers cost. A tick that comes late (a handler or a redraw took longer than the period) fires
// at once, so the next one still comes on time; when a whole period or more was lost, the ticks
// that passed are dropped and the latest one fires.
struct TickSchedule {
  std::chrono::steady_clock::time_point start;
  std::chrono::milliseconds period{0};
  int64_t ticks = 0;  // ticks fired since the start

  // Counts a firing at `now` as the latest tick whose time has come.
  void Fire(std::chrono::steady_clock::time_point now);
  // The wait from `now` until the next tick is due; zero when it is overdue.
  std::chrono::milliseconds WaitForNext(std::chrono::steady_clock::time_point now) const;
};

// The timers of one window. The owner passes the callback that receives the ticks; the timers
// run on the owner's thread, keep their schedules and stop when this object is destroyed.
class WindowTimers : public QObject {
 public:
  explicit WindowTimers(std::function<void(int id)> on_timer, QObject* parent = nullptr);

  void Set(int id, int period_ms);
  void Kill(int id);
  bool IsActive(int id) const;

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  struct Timer {
    QBasicTimer timer;
    TickSchedule schedule;
  };
  // Arms the timer for its next tick, or at once when that is overdue.
  void ArmNext(Timer& timer, std::chrono::steady_clock::time_point now);

  std::function<void(int)> on_timer_;
  std::map<int, Timer> timers_;  // by window timer id
};

}  // namespace tirn
