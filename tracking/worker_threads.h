// How many threads a tracking run keeps busy, and the ordered hand-over of frames prepared ahead.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace tirn {

// Threads a tracking run may keep busy, the calling thread included: WorkerThreads() (set by
// SetTrackingThreads or SetWorkerThreads, else TIRN_THREADS, else the processor count). With 1
// every step runs on the calling thread, in frame order.
int32_t TrackingThreads();
// 0 returns to the environment variable or the processor count.
void SetTrackingThreads(int32_t count);

// Items 0..count-1 made by `make` on worker threads, ahead of the thread that takes them, and
// handed over strictly in order. At most `ahead` items beyond the next one to be taken are made
// or held at any time. Without workers each item is made when it is taken, on the taking thread.
// `make` must only read what no other thread changes during the run. An exception thrown while
// making an item is caught on the worker and thrown again by the Take of that item. Destroying
// the prefetch (a run that ends early) stops the workers and waits for them; items made but not
// taken are discarded.
template <typename T>
class FramePrefetch {
 public:
  FramePrefetch(int32_t count, int32_t workers, int32_t ahead, std::function<T(int32_t)> make)
      : make_(std::move(make)), count_(count), ahead_(ahead < 1 ? 1 : ahead) {
    for (int32_t i = 0; i < workers && i < count; ++i) threads_.emplace_back([this] { Work(); });
  }

  ~FramePrefetch() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    room_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  FramePrefetch(const FramePrefetch&) = delete;
  FramePrefetch& operator=(const FramePrefetch&) = delete;

  // The next item, waiting until it is made.
  T Take() {
    const int32_t k = next_to_take_;
    if (threads_.empty()) {
      ++next_to_take_;
      return make_(k);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    made_.wait(lock, [&] { return made_items_.count(k) != 0; });
    Made item = std::move(made_items_.at(k));
    made_items_.erase(k);
    ++next_to_take_;
    lock.unlock();
    room_.notify_all();
    if (item.error) std::rethrow_exception(item.error);
    return std::move(*item.value);
  }

 private:
  struct Made {
    std::optional<T> value;
    std::exception_ptr error;
  };

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      room_.wait(lock, [&] {
        return stopping_ || next_to_make_ >= count_ || next_to_make_ <= next_to_take_ + ahead_;
      });
      if (stopping_ || next_to_make_ >= count_) return;
      const int32_t k = next_to_make_++;
      lock.unlock();
      Made item;
      try {
        item.value.emplace(make_(k));
      } catch (...) {
        item.error = std::current_exception();
      }
      lock.lock();
      made_items_.emplace(k, std::move(item));
      made_.notify_all();
    }
  }

  std::function<T(int32_t)> make_;
  const int32_t count_;
  const int32_t ahead_;
  std::mutex mutex_;
  std::condition_variable made_;
  std::condition_variable room_;
  std::map<int32_t, Made> made_items_;  // guarded by mutex_
  int32_t next_to_make_ = 0;            // guarded by mutex_
  int32_t next_to_take_ = 0;            // written by the taking thread under mutex_ when workers run
  bool stopping_ = false;               // guarded by mutex_
  std::vector<std::thread> threads_;
};

}  // namespace tirn
