// Current frame and progress from the core, carried to the user-interface thread.
#include "app/neighbour_services.h"

#include <QMetaObject>

#include "platform/private_messages.h"
#include "views/play_control.h"

namespace tirn {

// Carries the core's frame and progress reports to widgets. Frame calls run on the interface
// thread and wait for it, since their lambdas capture locals by reference; progress sent from
// another thread is queued with its values copied.
int32_t PlayControlFrameSink::SetCurrentFrame(int32_t frame) {
  int32_t result = 0;
  CallOnGuiThread([&] { result = play_->SetCurrentFrame(frame); });
  return result;
}

void PlayControlFrameSink::SetFrameCount(int32_t count) {
  CallOnGuiThread([&] { play_->SetFrameCount(count); });
}

template <typename Change>
void WidgetProgressBar::Apply(Change change) {
  if (IsGuiThread()) {
    if (bar_) change(*bar_);
    return;
  }
  // Without a context the bar itself receives the call; with both gone the change is dropped.
  QObject* receiver = context_ ? context_.data() : bar_.data();
  if (receiver == nullptr) return;
  QPointer<QProgressBar> bar = bar_;
  QMetaObject::invokeMethod(
      receiver,
      [bar, change] {
        // Tested again here, since the bar may be deleted while the call waits in the queue.
        if (bar) change(*bar);
      },
      Qt::QueuedConnection);
}

void WidgetProgressBar::SetRange(int32_t low, int32_t high) {
  Apply([low, high](QProgressBar& bar) { bar.setRange(low, high); });
}

void WidgetProgressBar::SetPos(int32_t position) {
  Apply([position](QProgressBar& bar) { bar.setValue(position); });
}

}  // namespace tirn
