// The thread count of tracking runs.
#include "tracking/worker_threads.h"

#include <atomic>
#include <cstdlib>
#include <string>

namespace tirn {

namespace {

std::atomic<int32_t> chosen_threads{0};

int32_t ThreadsFromEnvironment() {
  const char* text = std::getenv("TIRN_THREADS");
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 1) return 0;
  return value > 256 ? 256 : static_cast<int32_t>(value);
}

}  // namespace

int32_t TrackingThreads() {
  const int32_t chosen = chosen_threads.load();
  if (chosen > 0) return chosen;
  const int32_t from_environment = ThreadsFromEnvironment();
  if (from_environment > 0) return from_environment;
  const unsigned processors = std::thread::hardware_concurrency();
  return processors == 0 ? 1 : static_cast<int32_t>(processors);
}

void SetTrackingThreads(int32_t count) { chosen_threads.store(count > 0 ? count : 0); }

}  // namespace tirn
