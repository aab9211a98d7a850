// Private window messages between the program's windows, delivered synchronously, and the
// blocking call through which a worker thread reaches the user-interface thread.
#pragma once

#include <QObject>
#include <cstdint>
#include <functional>

namespace tirn {

// Message numbers. The names say what each carries; the senders and receivers document the
// meaning of wParam and lParam.
inline constexpr uint32_t kMsgInspectorFrame = 0x671;    // lParam: new current frame
inline constexpr uint32_t kMsgViewFrame = 0x83EB;        // wParam: new current frame
inline constexpr uint32_t kMsgProjectItem = 0x9F3;
inline constexpr uint32_t kMsgSequenceItem = 0x9F4;
inline constexpr uint32_t kMsgAutoTrackItem = 0x9F6;
inline constexpr uint32_t kMsgManualTrackItem = 0x9F7;
inline constexpr uint32_t kMsgCameraItem = 0x9F8;
inline constexpr uint32_t kMsgPrimitiveItem = 0x9F9;
inline constexpr uint32_t kMsgSliderMoved = 0x8BD;       // wParam: slider id, lParam: position
inline constexpr uint32_t kMsgListComboFill = 0x83FC;    // wParam: column, lParam: string list
inline constexpr uint32_t kMsgListEditEnded = 0x83FD;    // wParam: list id, lParam: display info
inline constexpr uint32_t kMsgRadioGroupReset = 0x500;   // posted to the other radio buttons

// A window that takes private messages. Widgets inherit it next to their Qt base.
class MessageReceiver {
 public:
  virtual ~MessageReceiver() = default;
  virtual intptr_t OnPrivateMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) = 0;
};

// Delivers the message and returns the receiver's answer once it has been handled. On the
// target's own thread the handler is called directly; from another thread (the processing worker)
// the call is queued to the target's thread and the caller waits for it. A null target, or one
// that takes no private messages, gets nothing and the answer is 0. A caller holding the model
// gate lets go of it while it waits.
intptr_t SendPrivateMessage(QObject* target, uint32_t message, uintptr_t wparam = 0,
                            intptr_t lparam = 0);

// Queues the message to the target's thread and returns at once; the target may be gone by then,
// in which case nothing is delivered.
void PostPrivateMessage(QObject* target, uint32_t message, uintptr_t wparam = 0,
                        intptr_t lparam = 0);

// Runs fn on the user-interface thread and returns after it ran. Called on that thread (or before
// the application object exists) it runs fn at once. A caller holding the model gate lets go of
// it while it waits. The user-interface thread must never wait
// for the calling thread while such a call is pending.
void CallOnGuiThread(const std::function<void()>& fn);

// True on the thread of the application object (or when there is none).
bool IsGuiThread();

// Sees every delivered message before its receiver does. For diagnostics and tests; null removes.
using MessageObserver =
    std::function<void(QObject* target, uint32_t message, uintptr_t wparam, intptr_t lparam)>;
void SetMessageObserver(MessageObserver observer);

}  // namespace tirn
