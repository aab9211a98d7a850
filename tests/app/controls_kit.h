// Test helpers for the own controls: a parent window that records private messages, plain mouse
// events, pixel sampling, a beep counter and scripted prompts.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>
#include <functional>
#include <vector>

#include "app/controls/control_painting.h"
#include "base/prompts.h"
#include "platform/private_messages.h"
#include "support/gui_test_app.h"

namespace tirn::test {

struct RecordedMessage {
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
};

// A top-level window that records the private messages its children send it. `on_message` may
// answer them (fill a drop-down's list, read an edit record) while the sender waits.
class MessageWindow : public QWidget, public MessageReceiver {
 public:
  MessageWindow() { resize(640, 480); }
  intptr_t OnPrivateMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override {
    log.push_back({message, wparam, lparam});
    return on_message ? on_message(message, wparam, lparam) : 0;
  }
  // Shows the window and waits until it is active, so focus moves as a user's clicks move it.
  void ShowActive() {
    show();
    activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(this));
  }
  std::vector<RecordedMessage> Messages(uint32_t message) const {
    std::vector<RecordedMessage> found;
    for (const RecordedMessage& m : log) {
      if (m.message == message) found.push_back(m);
    }
    return found;
  }

  std::vector<RecordedMessage> log;
  std::function<intptr_t(uint32_t, uintptr_t, intptr_t)> on_message;
};

// A mouse event delivered straight to the widget, with the buttons held during it.
inline void SendMouse(QWidget* widget, QEvent::Type type, QPoint pos, Qt::MouseButton button,
                      Qt::MouseButtons held, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QMouseEvent event(type, QPointF(pos), QPointF(widget->mapToGlobal(pos)), button, held,
                    modifiers);
  QApplication::sendEvent(widget, &event);
}

inline QColor PixelOf(QWidget* widget, int x, int y) {
  return widget->grab().toImage().pixelColor(x, y);
}

inline int CountPixels(const QImage& image, const QRect& area, const QColor& color) {
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (image.pixelColor(x, y) == color) ++count;
    }
  }
  return count;
}

// Text without antialiasing: glyph pixels then carry exactly the text colour.
inline void UseCrispFont(QWidget* widget) {
  QFont font = widget->font();
  font.setStyleStrategy(QFont::NoAntialias);
  widget->setFont(font);
}

// Counts warning beeps instead of sounding them while in scope.
class BeepCounter {
 public:
  BeepCounter() {
    controls::SetWarningBeepHandler([this] { ++count; });
  }
  ~BeepCounter() { controls::SetWarningBeepHandler(nullptr); }
  int count = 0;
};

// Scripted prompts installed while in scope.
class ScopedPrompts {
 public:
  ScopedPrompts() { SetPromptService(&prompts); }
  ~ScopedPrompts() { SetPromptService(nullptr); }
  RecordingPrompts prompts;
};

}  // namespace tirn::test
