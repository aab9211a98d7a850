// An off-screen GLX context on a pbuffer of the default X display.
#include "offscreen_context.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <link.h>

#include <chrono>
#include <thread>

namespace gl_test {
namespace {

// Marks every library loaded so far as never unloaded. Closing the display unloads the GL driver,
// and the leak checker then cannot name the driver's process-long allocations (its suppressions
// match library names), so it reports them as leaks of an unknown module.
void KeepLoadedLibraries() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        if (info->dlpi_name && info->dlpi_name[0]) dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return 0;
      },
      nullptr);
}

}  // namespace

struct OffscreenContext::State {
  Display* display = nullptr;
  GLXPbuffer pbuffer = 0;
  GLXContext context = nullptr;
  bool current = false;
  std::string error;
};

OffscreenContext::OffscreenContext(int width, int height) : state_(std::make_unique<State>()) {
  State& s = *state_;
  // A display just started by xvfb-run may refuse the first connection under load.
  for (int attempt = 0; attempt < 5 && !s.display; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    s.display = XOpenDisplay(nullptr);
  }
  if (!s.display) {
    s.error = "cannot open the X display";
    return;
  }
  const int attributes[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                            GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_DEPTH_SIZE, 16, None};
  int count = 0;
  GLXFBConfig* configs = glXChooseFBConfig(s.display, DefaultScreen(s.display), attributes, &count);
  if (!configs || count == 0) {
    s.error = "the display offers no pbuffer configuration";
    if (configs) XFree(configs);
    return;
  }
  const int size[] = {GLX_PBUFFER_WIDTH, width, GLX_PBUFFER_HEIGHT, height, None};
  s.pbuffer = glXCreatePbuffer(s.display, configs[0], size);
  s.context = glXCreateNewContext(s.display, configs[0], GLX_RGBA_TYPE, nullptr, True);
  XFree(configs);
  if (!s.pbuffer || !s.context) {
    s.error = "cannot create the pbuffer or the context";
    return;
  }
  s.current = glXMakeContextCurrent(s.display, s.pbuffer, s.pbuffer, s.context);
  KeepLoadedLibraries();
  if (!s.current) s.error = "cannot make the context current";
}

OffscreenContext::~OffscreenContext() {
  State& s = *state_;
  if (!s.display) return;
  glXMakeContextCurrent(s.display, None, None, nullptr);
  if (s.context) glXDestroyContext(s.display, s.context);
  if (s.pbuffer) glXDestroyPbuffer(s.display, s.pbuffer);
  XCloseDisplay(s.display);
}

bool OffscreenContext::IsCurrent() const { return state_->current; }
const std::string& OffscreenContext::Error() const { return state_->error; }

}  // namespace gl_test
