// An off-screen OpenGL context for drawing tests, kept apart from the X headers, whose macros
// (None, Success, Status, ...) clash with GoogleTest and Eigen.
#pragma once

#include <memory>
#include <string>

namespace gl_test {

class OffscreenContext {
 public:
  // A compatibility-profile context on a width x height pbuffer of the default X display, made
  // current. Check IsCurrent(); Error() says why it is not.
  OffscreenContext(int width, int height);
  ~OffscreenContext();
  OffscreenContext(const OffscreenContext&) = delete;
  OffscreenContext& operator=(const OffscreenContext&) = delete;

  bool IsCurrent() const;
  const std::string& Error() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace gl_test
