// Runs a piece of code and returns what it printed on standard output or standard error.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tirn::test {

template <typename Body>
std::string CaptureStdout(Body body) {
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  body();
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

template <typename Body>
std::string CaptureStderr(Body body) {
  std::fflush(stderr);
  ::testing::internal::CaptureStderr();
  body();
  std::fflush(stderr);
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace tirn::test
