// How many threads a run may keep busy, and a loop over index ranges spread over them.
#pragma once

#include <cstdint>
#include <functional>

namespace tirn {

// Threads a run may keep busy, the calling thread included: the count set by SetWorkerThreads,
// else the environment variable TIRN_THREADS when it holds a positive count, else the processor
// count. With 1 everything runs on the calling thread.
int32_t WorkerThreads();
// 0 returns to the environment variable or the processor count.
void SetWorkerThreads(int32_t count);

// Calls body(begin, end) for the consecutive ranges [0, grain), [grain, 2 grain), ... that cover
// [0, count), on up to WorkerThreads() threads of a shared pool (the calling thread takes ranges
// too), and returns when every range is done. The ranges depend only on count and grain, never on
// the number of threads, so a body that writes each index's result to its own place gives the
// same result with one thread or many. Ranges of one call may run in any order and at the same
// time: the body must not write what another range reads or writes. A call made from inside a
// body, or while another thread's call is running, runs its ranges on its own thread. An exception
// thrown by a body is thrown again here once every range has ended (the first range's, when
// several throw).
void ParallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)>& body);

}  // namespace tirn
