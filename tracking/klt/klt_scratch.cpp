// Per-thread pools of KLT working images and pyramids.
#include "tracking/klt/klt_scratch.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "tracking/klt/klt_error.h"

namespace tirn {

namespace {

// The capacity counts usable pixels only; the allocation is larger by kKltImagePaddingFloats.
struct Buffer {
  std::unique_ptr<float[]> data;
  size_t capacity = 0;
};

// Both limits hold per thread, not for the whole process.
constexpr size_t kMaxSpareBuffers = 8;
constexpr size_t kMaxSparePyramids = 6;

// One pool per thread needs no lock, and its buffers are freed when the thread ends.
std::vector<Buffer>& BufferPool() {
  thread_local std::vector<Buffer> pool;
  return pool;
}

std::vector<KltPyramidPtr>& PyramidPool() {
  thread_local std::vector<KltPyramidPtr> pool;
  return pool;
}

// Level 0, the factor and the level count fix all the smaller sizes, so nothing else is compared.
// With zero levels there is no level_cols[0] to read.
bool SameShape(const KLTPyramid* p, int cols, int rows, int subsampling, int levels) {
  if (p->subsampling != subsampling || p->levels != levels) return false;
  return levels == 0 || (p->level_cols[0] == cols && p->level_rows[0] == rows);
}

// Moves the first spare of the requested shape out of the list; null when none fits.
KltPyramidPtr TakeSparePyramid(std::vector<KltPyramidPtr>& spares, int cols, int rows,
                               int subsampling, int levels) {
  for (size_t i = 0; i < spares.size(); ++i) {
    if (SameShape(spares[i].get(), cols, rows, subsampling, levels)) {
      KltPyramidPtr p = std::move(spares[i]);
      // erase keeps the others in order, so the front remains the oldest spare, the one
      // ReleaseKltPyramid evicts.
      spares.erase(spares.begin() + static_cast<std::ptrdiff_t>(i));
      return p;
    }
  }
  return nullptr;
}

}  // namespace

KltScratchImage::KltScratchImage(int cols, int rows) {
  if (cols < 0 || rows < 0) KLTFatalError("(_KLTCreateFloatImage)  Out of memory");
  const size_t needed = static_cast<size_t>(cols) * static_cast<size_t>(rows);
  std::vector<Buffer>& pool = BufferPool();
  // The largest spare serves best; a smaller one is replaced.
  if (!pool.empty()) {
    // The buffer leaves the pool while in use, so scratch images alive at the same time never
    // share memory.
    buffer_ = std::move(pool.back().data);
    capacity_ = pool.back().capacity;
    pool.pop_back();
  }
  if (capacity_ < needed) {
    // The small buffer is freed before the new one is requested, so the two never exist together.
    buffer_.reset();
    // The nothrow form returns null on failure, which leads to the library's own error instead of
    // std::bad_alloc.
    buffer_.reset(new (std::nothrow) float[needed + kKltImagePaddingFloats]);
    if (!buffer_) KLTFatalError("(_KLTCreateFloatImage)  Out of memory");
    capacity_ = needed;
  }
  header_ = {cols, rows, buffer_.get()};
  // The padding starts right after this image's pixels, not at the buffer's end: a 100-pixel
  // buffer reused for 60 holds old values from index 60 on, so it is cleared on every
  // construction.
  std::fill(buffer_.get() + needed, buffer_.get() + needed + kKltImagePaddingFloats, 0.0f);
}

// The buffer goes to the pool of the thread running the destructor. When that pool is full, the
// member simply frees it.
KltScratchImage::~KltScratchImage() {
  std::vector<Buffer>& pool = BufferPool();
  if (pool.size() < kMaxSpareBuffers) {
    // Only the last two entries are compared: returning 60 behind a last entry of 80 leaves 60,
    // 80.
    pool.push_back({std::move(buffer_), capacity_});
    // Keep the largest spare last, where the next request looks first.
    if (pool.size() > 1 && pool.back().capacity < pool[pool.size() - 2].capacity)
      std::swap(pool.back(), pool[pool.size() - 2]);
  }
}

// A reused pyramid still holds its previous pixels, so callers must fill it before reading.
KltPyramidPtr AcquireKltPyramid(int cols, int rows, int subsampling, int levels) {
  if (KltPyramidPtr p = TakeSparePyramid(PyramidPool(), cols, rows, subsampling, levels)) return p;
  return KltPyramidPtr(_KLTCreatePyramid(cols, rows, subsampling, levels));
}

void ReleaseKltPyramid(KltPyramidPtr pyramid) {
  if (!pyramid) return;
  std::vector<KltPyramidPtr>& pool = PyramidPool();
  // A full pool drops its oldest entry, so spares of a former frame size give way as new ones are
  // released.
  if (pool.size() >= kMaxSparePyramids) pool.erase(pool.begin());
  pool.push_back(std::move(pyramid));
}

KltPyramidPtr KltPyramidShelf::Take(int cols, int rows, int subsampling, int levels) {
  {
    // The lock covers only the search; a new pyramid is allocated after it is released, so other
    // threads don't wait for that.
    std::lock_guard<std::mutex> lock(mutex_);
    if (KltPyramidPtr p = TakeSparePyramid(spares_, cols, rows, subsampling, levels)) return p;
  }
  return KltPyramidPtr(_KLTCreatePyramid(cols, rows, subsampling, levels));
}

void KltPyramidShelf::Put(KltPyramidPtr pyramid) {
  // Nulls are kept out because TakeSparePyramid dereferences each spare it examines.
  if (!pyramid) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // There is no limit here, unlike in the per-thread pool: spares stay until taken or until the
  // shelf is destroyed.
  spares_.push_back(std::move(pyramid));
}

}  // namespace tirn
