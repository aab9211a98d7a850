// CCmdStateManager: a flag that a command toggles.
#pragma once

class CCmdStateManager {
 public:
  virtual ~CCmdStateManager() = default;
  // Inverts the flag and returns the new value.
  bool Toggle() { return on_ = !on_; }
  bool on() const { return on_; }

 private:
  bool on_ = false;
};
