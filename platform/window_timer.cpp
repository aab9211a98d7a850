// Numbered window timers on Qt's basic timers.
#include "platform/window_timer.h"

#include <QTimerEvent>
#include <utility>

namespace tirn {

WindowTimers::WindowTimers(std::function<void(int id)> on_timer, QObject* parent)
    : QObject(parent), on_timer_(std::move(on_timer)) {}

void WindowTimers::Set(int id, int period_ms) {
  timers_[id].start(period_ms, Qt::PreciseTimer, this);
}

void WindowTimers::Kill(int id) {
  const auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second.stop();
  timers_.erase(it);
}

bool WindowTimers::IsActive(int id) const {
  const auto it = timers_.find(id);
  return it != timers_.end() && it->second.isActive();
}

void WindowTimers::timerEvent(QTimerEvent* event) {
  for (const auto& [id, timer] : timers_) {
    if (timer.timerId() == event->timerId()) {
      // Copy the id: the handler may kill or restart this very timer.
      const int window_id = id;
      on_timer_(window_id);
      return;
    }
  }
  QObject::timerEvent(event);
}

}  // namespace tirn
