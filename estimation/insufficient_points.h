// The one exception of the estimation core: a robust fit was handed fewer data than it needs.
#pragma once

#include <exception>

// Thrown by value and caught by reference; carries no data.
class InsufficientPointsException : public std::exception {
 public:
  const char* what() const noexcept override { return "Insufficient Points!"; }
};
