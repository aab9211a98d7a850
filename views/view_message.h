// The window messages the view hands to its tools, in the numbering and packing the tools and the
// 2D pan-and-zoom tool decode (mouse position in lParam as x | y << 16, wheel delta in the high
// word of wParam), filled from Qt events; and the key-state seam through which tools ask which
// modifier and letter keys are held.
#pragma once

#include <QtGlobal>
#include <cstdint>

class QKeyEvent;
class QMouseEvent;
class QWheelEvent;

namespace tirn {

inline constexpr uint32_t kMsgKeyDown = 0x100;
inline constexpr uint32_t kMsgKeyUp = 0x101;
inline constexpr uint32_t kMsgTimer = 0x113;
inline constexpr uint32_t kMsgMouseMove = 0x200;
inline constexpr uint32_t kMsgLButtonDown = 0x201;
inline constexpr uint32_t kMsgLButtonUp = 0x202;
inline constexpr uint32_t kMsgLButtonDblClk = 0x203;
inline constexpr uint32_t kMsgRButtonDown = 0x204;
inline constexpr uint32_t kMsgRButtonUp = 0x205;
inline constexpr uint32_t kMsgMButtonDown = 0x207;
inline constexpr uint32_t kMsgMButtonUp = 0x208;
inline constexpr uint32_t kMsgMouseWheel = 0x20A;

// Button and modifier flags of mouse messages' wParam.
inline constexpr uintptr_t kMouseLButton = 0x1;
inline constexpr uintptr_t kMouseRButton = 0x2;
inline constexpr uintptr_t kMouseShift = 0x4;
inline constexpr uintptr_t kMouseControl = 0x8;
inline constexpr uintptr_t kMouseMButton = 0x10;

// Virtual key codes the tools read.
inline constexpr int kKeyShift = 0x10;
inline constexpr int kKeyControl = 0x11;
inline constexpr int kKeyAlt = 0x12;
inline constexpr int kKeySpace = 0x20;
inline constexpr int kKeyZ = 0x5A;
inline constexpr int kKeyF11 = 0x7A;

struct ViewMessage {
  uint32_t message = 0;
  uintptr_t wparam = 0;
  intptr_t lparam = 0;
};

// Packs a client position; each coordinate keeps its low 16 bits.
inline intptr_t PackPoint(int x, int y) {
  return static_cast<intptr_t>((static_cast<uint32_t>(x) & 0xFFFF) |
                               ((static_cast<uint32_t>(y) & 0xFFFF) << 16));
}
// The signed low and high 16 bits.
inline int PointX(intptr_t lparam) { return static_cast<int16_t>(lparam & 0xFFFF); }
inline int PointY(intptr_t lparam) { return static_cast<int16_t>((lparam >> 16) & 0xFFFF); }
inline int WheelDelta(uintptr_t wparam) { return static_cast<int16_t>((wparam >> 16) & 0xFFFF); }

// The virtual key code of a Qt key, 0 for keys the view does not pass on.
int VirtualKeyFromQt(int qt_key);

// Mouse messages from Qt events; `message` is one of the mouse codes above.
ViewMessage MouseMessage(uint32_t message, const QMouseEvent& event);
ViewMessage WheelMessage(const QWheelEvent& event);
// Key down or up; nothing (message 0) for a key without a virtual key code.
ViewMessage KeyMessage(bool down, const QKeyEvent& event);

// Which keys are held, as the tools ask it.
class KeyStates {
 public:
  virtual ~KeyStates() = default;
  virtual bool IsKeyDown(int virtual_key) const = 0;
};

// The installed key states. By default Shift, Ctrl and Alt come from the window system and other
// keys from the key messages the views have recorded.
const KeyStates& KeyStateService();
// Installs key states (not owned); null restores the default.
void SetKeyStateService(const KeyStates* states);
// Records a key as held or released for the default key states.
void RecordKeyState(int virtual_key, bool down);
// Forgets every recorded key: a window that loses the focus hears no key being released.
void ReleaseRecordedKeys();

}  // namespace tirn
