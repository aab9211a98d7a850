// Running part of a test in a child process with a time limit: for code that may hang, or that
// ends its process or is ended by a signal.
#pragma once

#include <functional>

namespace tirn::test {

struct ChildResult {
  bool timed_out = false;  // killed at the time limit
  bool exited = false;     // ended by _exit with exit_code
  int exit_code = -1;
  int signal = 0;  // the signal that ended it, when it did not exit
};

// Forks; the child runs body and leaves with its result (0..255) through _exit, so nothing of the
// test process is torn down twice. The parent waits at most timeout_s seconds, then kills it;
// while it waits it calls `while_waiting` every few milliseconds, to empty the child's pipes from
// the forking thread: a thread of the parent's that is starting or allocating at the fork can
// hold the sanitizer allocator's lock, which the child then inherits held and hangs on.
ChildResult RunInChild(const std::function<int()>& body, double timeout_s,
                       const std::function<void()>& while_waiting = {});

// Gives SIGINT, SIGTERM and SIGHUP their default action again. A shell that ignores them (a
// background job, `trap '' INT`, nohup) passes that on, and the save handlers leave an ignored
// signal ignored; a test that interrupts a save sets them back before installing the handlers.
void ResetInterruptSignalsToDefault();

// In a child that writes files: resets the interrupt signals as above, installs the save handlers
// and sends `signal_number` to its own process after `delay_ms`, from a thread of its own, so the
// signal lands in the middle of whatever the child writes next.
void InterruptSelfDuringSaves(int signal_number, int delay_ms);

}  // namespace tirn::test
