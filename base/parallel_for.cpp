// The shared worker pool behind ParallelFor and the thread count runs keep busy.
#include "base/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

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

// True on a pool thread and on a thread inside ParallelFor: nested calls run inline.
thread_local bool inside_parallel_for = false;

// One ParallelFor call: its ranges are handed out through an atomic counter.
struct Job {
  const std::function<void(int64_t, int64_t)>* body = nullptr;
  int64_t count = 0;
  int64_t grain = 1;
  int64_t ranges = 0;
  std::atomic<int64_t> next{0};
  std::atomic<int64_t> done{0};
  std::mutex error_mutex;
  int64_t error_range = -1;
  std::exception_ptr error;

  // Runs ranges until none is left.
  void Work() {
    for (;;) {
      const int64_t r = next.fetch_add(1);
      if (r >= ranges) return;
      const int64_t begin = r * grain;
      try {
        (*body)(begin, std::min(count, begin + grain));
      } catch (...) {
        std::lock_guard<std::mutex> lock(error_mutex);
        if (error_range < 0 || r < error_range) {
          error_range = r;
          error = std::current_exception();
        }
      }
      done.fetch_add(1);
    }
  }
};

// Worker threads started on first use and kept for the life of the process; each sleeps on its
// own semaphore while no job needs it. Only one job runs at a time. Waking a sleeping thread costs
// the waker a system call and, on a virtual machine, an interrupt to another processor: the caller
// wakes one helper, and each helper that joins wakes the next two of the job's helpers before it
// starts on the ranges, so the caller's own part of the wake-up does not grow with the helpers.
// The caller waits at the end only for the helpers that joined: one that wakes after the caller
// has run out of ranges finds the job closed and sleeps again.
class Pool {
 public:
  static Pool& Instance() {
    // Never destroyed: workers may still be waiting when static objects are torn down at exit.
    static Pool* pool = new Pool;
    return *pool;
  }

  // Runs the job on the calling thread and on up to `helpers` pool threads; false, nothing run,
  // when another job is running.
  bool Run(Job& job, int32_t helpers) {
    std::unique_lock<std::mutex> running(run_mutex_, std::try_to_lock);
    if (!running.owns_lock()) return false;
    // No helper is inside a job here, so the list may grow.
    while (static_cast<int32_t>(workers_.size()) < helpers) {
      workers_.push_back(std::make_unique<Worker>());
      std::thread([this, self = workers_.back().get(),
                   index = static_cast<int32_t>(workers_.size()) - 1] { Serve(self, index); })
          .detach();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job_ = &job;
      helpers_called_ = helpers;
      open_ = true;
    }
    workers_[0]->go.release();
    inside_parallel_for = true;
    job.Work();
    inside_parallel_for = false;
    std::unique_lock<std::mutex> lock(mutex_);
    open_ = false;
    // Every helper that joined has left the job before it is released.
    idle_.wait(lock, [&] { return helpers_inside_ == 0; });
    job_ = nullptr;
    return true;
  }

 private:
  struct Worker {
    // Counts: a helper woken for a job that closed before it woke may be woken again.
    std::counting_semaphore<> go{0};
  };

  void Serve(Worker* self, int32_t index) {
    inside_parallel_for = true;
    for (;;) {
      self->go.acquire();
      Job* job = nullptr;
      int32_t called = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Woken for a job that has closed, or for one that asked fewer helpers.
        if (!open_ || index >= helpers_called_) continue;
        job = job_;
        called = helpers_called_;
        ++helpers_inside_;
      }
      for (int32_t next = 2 * index + 1; next <= 2 * index + 2 && next < called; ++next) {
        workers_[static_cast<size_t>(next)]->go.release();
      }
      job->Work();
      std::lock_guard<std::mutex> lock(mutex_);
      if (--helpers_inside_ == 0 && !open_) idle_.notify_one();
    }
  }

  std::mutex run_mutex_;
  std::mutex mutex_;
  std::condition_variable idle_;
  // Grows only while no job runs; helpers read it during a job.
  std::vector<std::unique_ptr<Worker>> workers_;
  Job* job_ = nullptr;          // guarded by mutex_
  int32_t helpers_called_ = 0;  // guarded by mutex_
  int32_t helpers_inside_ = 0;  // guarded by mutex_
  bool open_ = false;           // guarded by mutex_: helpers may still join
};

}  // namespace

int32_t WorkerThreads() {
  const int32_t chosen = chosen_threads.load();
  if (chosen > 0) return chosen;
  const int32_t from_environment = ThreadsFromEnvironment();
  if (from_environment > 0) return from_environment;
  // Asking the system reads a file each time; every parallel loop asks.
  static const int32_t processors = [] {
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : static_cast<int32_t>(count);
  }();
  return processors;
}

void SetWorkerThreads(int32_t count) { chosen_threads.store(count > 0 ? count : 0); }

void ParallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)>& body) {
  if (count <= 0) return;
  grain = std::max<int64_t>(grain, 1);
  Job job;
  job.body = &body;
  job.count = count;
  job.grain = grain;
  job.ranges = (count + grain - 1) / grain;
  const int64_t helpers = std::min<int64_t>(WorkerThreads() - 1, job.ranges - 1);
  if (helpers <= 0 || inside_parallel_for ||
      !Pool::Instance().Run(job, static_cast<int32_t>(helpers))) {
    job.Work();
  }
  if (job.error) std::rethrow_exception(job.error);
}

}  // namespace tirn
