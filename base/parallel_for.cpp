// The shared worker pool behind ParallelFor and the thread count runs keep busy.
#include "base/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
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

// Worker threads started on first use and kept for the life of the process; they sleep while no
// job runs. Only one job runs at a time.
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
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A thread started here joins this very job: it counts the job's generation as not yet
      // seen. Started with the generation of the job, it would sleep through it, and the first
      // loop of a process (a solve of a loaded project: the focal starts) ran on one thread.
      while (static_cast<int32_t>(threads_.size()) < helpers) {
        threads_.emplace_back([this, seen = generation_] { Serve(seen); });
        threads_.back().detach();
      }
      job_ = &job;
      helpers_wanted_ = helpers;
      ++generation_;
    }
    wake_.notify_all();
    inside_parallel_for = true;
    job.Work();
    inside_parallel_for = false;
    std::unique_lock<std::mutex> lock(mutex_);
    // Every helper that joined has left the job before it is released.
    idle_.wait(lock, [&] { return helpers_inside_ == 0; });
    job_ = nullptr;
    return true;
  }

 private:
  // `seen`: the last job generation this thread need not look at.
  void Serve(uint64_t seen) {
    inside_parallel_for = true;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return generation_ != seen; });
      seen = generation_;
      if (job_ == nullptr || helpers_wanted_ <= 0) continue;
      --helpers_wanted_;
      ++helpers_inside_;
      Job* job = job_;
      lock.unlock();
      job->Work();
      lock.lock();
      if (--helpers_inside_ == 0) idle_.notify_all();
    }
  }

  std::mutex run_mutex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::vector<std::thread> threads_;
  Job* job_ = nullptr;          // guarded by mutex_
  int32_t helpers_wanted_ = 0;  // guarded by mutex_
  int32_t helpers_inside_ = 0;  // guarded by mutex_
  uint64_t generation_ = 0;     // guarded by mutex_
};

}  // namespace

int32_t WorkerThreads() {
  const int32_t chosen = chosen_threads.load();
  if (chosen > 0) return chosen;
  const int32_t from_environment = ThreadsFromEnvironment();
  if (from_environment > 0) return from_environment;
  const unsigned processors = std::thread::hardware_concurrency();
  return processors == 0 ? 1 : static_cast<int32_t>(processors);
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
