// Synchronous and queued delivery of private messages, and blocking calls to the GUI thread.
#include "platform/private_messages.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <mutex>

#include "platform/model_gate.h"

namespace tirn {

namespace {

std::mutex observer_mutex;
MessageObserver observer;

intptr_t Deliver(QObject* target, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  MessageObserver seen;
  {
    std::lock_guard lock(observer_mutex);
    seen = observer;
  }
  if (seen) seen(target, message, wparam, lparam);
  auto* receiver = dynamic_cast<MessageReceiver*>(target);
  return receiver ? receiver->OnPrivateMessage(message, wparam, lparam) : 0;
}

}  // namespace

bool IsGuiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app == nullptr || QThread::currentThread() == app->thread();
}

void CallOnGuiThread(const std::function<void()>& fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() == app->thread()) {
    fn();
    return;
  }
  // While the worker waits, the interface may read the model it has let go of.
  ModelGate::ReleaseWhileWaiting release;
  QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

intptr_t SendPrivateMessage(QObject* target, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (target == nullptr) return 0;
  if (QThread::currentThread() == target->thread()) {
    return Deliver(target, message, wparam, lparam);
  }
  intptr_t answer = 0;
  ModelGate::ReleaseWhileWaiting release;
  // The worker waits here until the receiver's thread has handled the message; widgets are
  // touched only on their own thread.
  QMetaObject::invokeMethod(
      target, [&] { answer = Deliver(target, message, wparam, lparam); },
      Qt::BlockingQueuedConnection);
  return answer;
}

void PostPrivateMessage(QObject* target, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (target == nullptr) return;
  QPointer<QObject> guard(target);
  QMetaObject::invokeMethod(
      target,
      [guard, message, wparam, lparam] {
        if (guard) Deliver(guard.data(), message, wparam, lparam);
      },
      Qt::QueuedConnection);
}

void SetMessageObserver(MessageObserver new_observer) {
  std::lock_guard lock(observer_mutex);
  observer = std::move(new_observer);
}

}  // namespace tirn
