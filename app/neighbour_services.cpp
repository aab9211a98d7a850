// Current frame and progress from the core, carried to the user-interface thread.
#include "app/neighbour_services.h"

#include <QProgressBar>

#include "platform/private_messages.h"
#include "views/play_control.h"

namespace tirn {

int32_t PlayControlFrameSink::SetCurrentFrame(int32_t frame) {
  int32_t result = 0;
  CallOnGuiThread([&] { result = play_->SetCurrentFrame(frame); });
  return result;
}

void PlayControlFrameSink::SetFrameCount(int32_t count) {
  CallOnGuiThread([&] { play_->SetFrameCount(count); });
}

void WidgetProgressBar::SetRange(int32_t low, int32_t high) {
  CallOnGuiThread([&] {
    if (bar_) bar_->setRange(low, high);
  });
}

void WidgetProgressBar::SetPos(int32_t position) {
  CallOnGuiThread([&] {
    if (bar_) bar_->setValue(position);
  });
}

}  // namespace tirn
