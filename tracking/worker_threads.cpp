// The thread count of tracking runs: the one every run of the process keeps busy.
#include "tracking/worker_threads.h"

#include "base/parallel_for.h"

namespace tirn {

int32_t TrackingThreads() { return WorkerThreads(); }

void SetTrackingThreads(int32_t count) { SetWorkerThreads(count); }

}  // namespace tirn
