// The slot through which a process-wide service is installed and reached.
#pragma once

#include <atomic>

namespace tirn {

// The installed implementation of Interface, or the built-in Fallback until one is installed;
// installing null restores the fallback. Workers read the slot while the GUI installs.
template <typename Interface, typename Fallback>
class ServiceSlot {
 public:
  Interface& Get() {
    Interface* service = installed_.load();
    return service ? *service : fallback_;
  }
  void Install(Interface* service) { installed_.store(service); }

 private:
  Fallback fallback_;
  std::atomic<Interface*> installed_{nullptr};
};

// The process's one slot for the service, made on first use.
template <typename Interface, typename Fallback>
ServiceSlot<Interface, Fallback>& ProcessServiceSlot() {
  static ServiceSlot<Interface, Fallback> slot;
  return slot;
}

}  // namespace tirn
