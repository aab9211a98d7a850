// Window messages from Qt events, and the key states the tools read.
#include "views/view_message.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <bitset>

namespace tirn {

namespace {

// Translates Qt input events into numbered messages with packed parameters, and answers which keys
// are held. Mouse and wheel messages share the flags built here, while key messages go through
// VirtualKeyFromQt. Held keys live in one bit set for the whole process, written by RecordKeyState
// and ReleaseRecordedKeys and read by the default key states unless others are installed.
uintptr_t MouseKeyFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
  uintptr_t flags = 0;
  if (buttons & Qt::LeftButton) flags |= kMouseLButton;
  if (buttons & Qt::RightButton) flags |= kMouseRButton;
  if (buttons & Qt::MiddleButton) flags |= kMouseMButton;
  if (modifiers & Qt::ShiftModifier) flags |= kMouseShift;
  if (modifiers & Qt::ControlModifier) flags |= kMouseControl;
  return flags;
}

// Keys recorded from the views' key messages, by virtual key code.
std::bitset<256>& HeldKeys() {
  static std::bitset<256> held;
  return held;
}

class WindowSystemKeyStates : public KeyStates {
 public:
  bool IsKeyDown(int virtual_key) const override {
    // Asks for the modifiers as they are now, not as of the last event handled, so Shift, Ctrl and
    // Alt do not depend on recorded messages.
    const Qt::KeyboardModifiers modifiers = QGuiApplication::queryKeyboardModifiers();
    switch (virtual_key) {
      case kKeyShift:
        return (modifiers & Qt::ShiftModifier) != 0;
      case kKeyControl:
        return (modifiers & Qt::ControlModifier) != 0;
      case kKeyAlt:
        return (modifiers & Qt::AltModifier) != 0;
      default:
        // The range check comes first because bitset::test throws for a position of 256 or more.
        return virtual_key > 0 && virtual_key < 256 && HeldKeys().test(virtual_key);
    }
  }
};

// Null selects the default key states in KeyStateService.
const KeyStates* installed_key_states = nullptr;

}  // namespace

int VirtualKeyFromQt(int qt_key) {
  if (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) return qt_key;  // same codes as capitals
  if (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9) return qt_key;
  // The function keys are consecutive in both numberings: F11 gives 0x70 + 10 = 0x7A, which is
  // kKeyF11.
  if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F24) return 0x70 + (qt_key - Qt::Key_F1);
  switch (qt_key) {
    case Qt::Key_Space:
      return kKeySpace;
    case Qt::Key_Shift:
      return kKeyShift;
    case Qt::Key_Control:
      return kKeyControl;
    case Qt::Key_Alt:
      return kKeyAlt;
    case Qt::Key_Escape:
      return 0x1B;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return 0x0D;
    case Qt::Key_Tab:
      return 0x09;
    case Qt::Key_Backspace:
      return 0x08;
    case Qt::Key_Delete:
      return 0x2E;
    case Qt::Key_Left:
      return 0x25;
    case Qt::Key_Up:
      return 0x26;
    case Qt::Key_Right:
      return 0x27;
    case Qt::Key_Down:
      return 0x28;
    default:
      return 0;
  }
}

// On a release, Qt's buttons() no longer contains the released button, so its flag is absent from
// the message.
ViewMessage MouseMessage(uint32_t message, const QMouseEvent& event) {
  const QPoint p = event.position().toPoint();
  return {message, MouseKeyFlags(event.buttons(), event.modifiers()), PackPoint(p.x(), p.y())};
}

ViewMessage WheelMessage(const QWheelEvent& event) {
  const int delta = event.angleDelta().y();
  const uintptr_t flags = MouseKeyFlags(event.buttons(), event.modifiers());
  // Wheel messages carry the position on the screen.
  const QPoint p = event.globalPosition().toPoint();
  // The cast to 16 bits keeps a negative delta from filling the bits above the high word. A delta
  // of -120 becomes 0xFF88 there, and WheelDelta reads it back as -120.
  return {kMsgMouseWheel, (static_cast<uintptr_t>(static_cast<uint16_t>(delta)) << 16) | flags,
          PackPoint(p.x(), p.y())};
}

ViewMessage KeyMessage(bool down, const QKeyEvent& event) {
  const int key = VirtualKeyFromQt(event.key());
  if (key == 0) return {};
  // Bit 30 marks a key that was already down, and the 1 in the low bits is the repeat count. An
  // auto-repeated key thus gives 0x40000001.
  const intptr_t repeat = event.isAutoRepeat() ? (intptr_t{1} << 30) : 0;
  return {down ? kMsgKeyDown : kMsgKeyUp, static_cast<uintptr_t>(key), 1 | repeat};
}

// The returned reference may be to an installed object that is not owned here, so that object must
// outlive its use or be uninstalled first.
const KeyStates& KeyStateService() {
  static const WindowSystemKeyStates window_system;
  return installed_key_states ? *installed_key_states : window_system;
}

void SetKeyStateService(const KeyStates* states) { installed_key_states = states; }

// Codes outside 1 to 255 are ignored, which includes the 0 that VirtualKeyFromQt gives for an
// unmapped key.
void RecordKeyState(int virtual_key, bool down) {
  if (virtual_key > 0 && virtual_key < 256) HeldKeys().set(virtual_key, down);
}

void ReleaseRecordedKeys() { HeldKeys().reset(); }

}  // namespace tirn
