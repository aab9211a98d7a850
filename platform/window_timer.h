// Numbered window timers: a window starts, restarts and kills timers by its own ids.
#pragma once

#include <QBasicTimer>
#include <QObject>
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

// The timers of one window. The owner passes the callback that receives the ticks; the timers
// run on the owner's thread and stop when this object is destroyed.
class WindowTimers : public QObject {
 public:
  explicit WindowTimers(std::function<void(int id)> on_timer, QObject* parent = nullptr);

  void Set(int id, int period_ms);
  void Kill(int id);
  bool IsActive(int id) const;

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  std::function<void(int)> on_timer_;
  std::map<int, QBasicTimer> timers_;  // by window timer id
};

}  // namespace tirn
