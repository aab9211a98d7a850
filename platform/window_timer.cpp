// Numbered window timers on Qt's basic timers, each kept on its own schedule.
#include "platform/window_timer.h"

#include <QTimerEvent>
#include <algorithm>
#include <utility>

namespace tirn {

void TickSchedule::Fire(std::chrono::steady_clock::time_point now) {
  const int64_t latest = period.count() > 0 && now > start ? (now - start) / period : 0;
  ticks = std::max(ticks + 1, latest);
}

std::chrono::milliseconds TickSchedule::WaitForNext(
    std::chrono::steady_clock::time_point now) const {
  const auto due = start + (ticks + 1) * period;
  return std::max(std::chrono::ceil<std::chrono::milliseconds>(due - now),
                  std::chrono::milliseconds(0));
}

WindowTimers::WindowTimers(std::function<void(int id)> on_timer, QObject* parent)
    : QObject(parent), on_timer_(std::move(on_timer)) {}

void WindowTimers::Set(int id, int period_ms) {
  Timer& timer = timers_[id];
  timer.schedule.start = std::chrono::steady_clock::now();
  timer.schedule.period = std::chrono::milliseconds(std::max(period_ms, 0));
  timer.schedule.ticks = 0;
  ArmNext(timer, timer.schedule.start);
}

void WindowTimers::Kill(int id) {
  const auto it = timers_.find(id);
  if (it == timers_.end()) return;
  it->second.timer.stop();
  timers_.erase(it);
}

bool WindowTimers::IsActive(int id) const {
  const auto it = timers_.find(id);
  return it != timers_.end() && it->second.timer.isActive();
}

void WindowTimers::ArmNext(Timer& timer, std::chrono::steady_clock::time_point now) {
  timer.timer.start(static_cast<int>(timer.schedule.WaitForNext(now).count()), Qt::PreciseTimer,
                    this);
}

void WindowTimers::timerEvent(QTimerEvent* event) {
  for (auto& [id, timer] : timers_) {
    if (timer.timer.timerId() != event->timerId()) continue;
    const auto now = std::chrono::steady_clock::now();
    timer.schedule.Fire(now);
    // Armed before the handler runs, so the handler's own time does not push the schedule back.
    // The handler may kill or restart this very timer: copy the id, the entry may be gone.
    ArmNext(timer, now);
    const int window_id = id;
    on_timer_(window_id);
    return;
  }
  QObject::timerEvent(event);
}

}  // namespace tirn
