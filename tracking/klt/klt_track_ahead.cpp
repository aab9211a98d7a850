// Tracking the next frame pair ahead on a thread of its own, on copies of the live features.
#include "tracking/klt/klt_track_ahead.h"

#include <cstring>

namespace tirn {

namespace {

// Position (bit for bit) and status: all that following a feature reads and writes when the
// context keeps no consistency patches.
bool SameStart(const KLTFeature& a, const KLTFeature& b) {
  return std::memcmp(&a.x, &b.x, sizeof(float)) == 0 &&
         std::memcmp(&a.y, &b.y, sizeof(float)) == 0 && a.val == b.val;
}

}  // namespace

KltTrackAhead::KltTrackAhead() = default;

KltTrackAhead::~KltTrackAhead() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool KltTrackAhead::Possible(const KLTTrackingContext* tc) { return tc->consistency_mode < 0; }

void KltTrackAhead::Start(const KLTTrackingContext* tc, const KltImagePyramids& first,
                          const KltImagePyramids& second, const KLTFeatureList& list) {
  Discard();
  settings_ = *tc;
  slots_.clear();
  before_.clear();
  for (int i = 0; i < list.nFeatures; ++i) {
    const KLTFeature* f = list.features[i];
    if (f->val < 0) continue;
    slots_.push_back(i);
    before_.push_back(*f);
  }
  copies_ = before_;
  copy_pointers_.clear();
  for (KLTFeature& f : copies_) {
    // The copies never own the originals' patches (there are none without consistency checks).
    f.patch_img = f.patch_gradx = f.patch_grady = nullptr;
    copy_pointers_.push_back(&f);
  }
  copy_list_.nFeatures = static_cast<int>(copies_.size());
  copy_list_.features = copy_pointers_.data();
  first_ = &first;
  second_ = &second;
  started_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = true;
    error_ = nullptr;
  }
  // The thread starts with the first pair: a run that never tracks ahead has none.
  if (!thread_.joinable()) thread_ = std::thread([this] { Serve(); });
  changed_.notify_all();
}

void KltTrackAhead::Finish(KLTTrackingContext* tc, const KltImagePyramids& first,
                           const KltImagePyramids& second, KLTFeatureList* list) {
  Wait();
  const bool usable = started_ && error_ == nullptr && first_ == &first && second_ == &second;
  started_ = false;
  error_ = nullptr;
  // Without a usable result the pair is tracked here, with whatever error that brings in order.
  if (!usable) return KltTrackFeaturesOnPyramids(tc, first, second, list);
  KltTrackFeaturesOnPyramidsWith(tc, first, second, list, [&] {
    std::vector<KLTFeature*> rest;
    size_t k = 0;
    for (int i = 0; i < list->nFeatures; ++i) {
      KLTFeature* f = list->features[i];
      if (k < slots_.size() && slots_[k] == i) {
        const size_t copied = k++;
        if (SameStart(*f, before_[copied])) {
          f->x = copies_[copied].x;
          f->y = copies_[copied].y;
          f->val = copies_[copied].val;
          continue;
        }
      }
      if (f->val >= 0) rest.push_back(f);
    }
    if (rest.empty()) return;
    KLTFeatureList part{static_cast<int>(rest.size()), rest.data()};
    KltFollowFeatures(tc, first, second, &part);
  });
}

void KltTrackAhead::Discard() {
  Wait();
  started_ = false;
  error_ = nullptr;
}

void KltTrackAhead::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return !pending_; });
}

void KltTrackAhead::Serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return pending_ || stopping_; });
    if (!pending_) return;  // stopping, with nothing left to follow
    lock.unlock();
    std::exception_ptr error;
    try {
      KltFollowFeatures(&settings_, *first_, *second_, &copy_list_);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    error_ = error;
    pending_ = false;
    changed_.notify_all();
  }
}

}  // namespace tirn
