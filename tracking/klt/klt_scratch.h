// Working buffers of the KLT library reused across calls on the same thread: a tracker processes
// every frame with images of one size, and fresh multi-megabyte blocks per call would cost page
// faults on every frame.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "tracking/klt/klt_image.h"
#include "tracking/klt/klt_pyramid.h"

namespace tirn {

// A float image of cols x rows with unset pixels, backed by a buffer of this thread's pool.
class KltScratchImage {
 public:
  KltScratchImage(int cols, int rows);
  ~KltScratchImage();
  KltScratchImage(const KltScratchImage&) = delete;
  KltScratchImage& operator=(const KltScratchImage&) = delete;

  KLTFloatImage* get() { return &header_; }
  KLTFloatImage* operator->() { return &header_; }

 private:
  std::unique_ptr<float[]> buffer_;
  size_t capacity_ = 0;
  KLTFloatImage header_{};
};

// A pyramid as _KLTCreatePyramid makes it, taken from this thread's spares when one of the same
// shape is there; ReleaseKltPyramid keeps a few spares for the next frame and frees the rest.
KltPyramidPtr AcquireKltPyramid(int cols, int rows, int subsampling, int levels);
void ReleaseKltPyramid(KltPyramidPtr pyramid);

// Spare pyramids shared by the threads of one run: a thread that builds pyramids takes them
// here, and the thread that is done with them puts them back.
class KltPyramidShelf {
 public:
  KltPyramidPtr Take(int cols, int rows, int subsampling, int levels);
  void Put(KltPyramidPtr pyramid);

 private:
  std::mutex mutex_;
  std::vector<KltPyramidPtr> spares_;
};

// The scratch vector of this thread for one purpose, cleared but keeping its capacity.
template <typename T, int Purpose>
T& KltScratchVector() {
  thread_local T vector;
  vector.clear();
  return vector;
}

}  // namespace tirn
