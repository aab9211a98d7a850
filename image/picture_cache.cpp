// The picture cache: least-recently-used pictures within a byte budget, read-ahead workers.
#include "image/picture_cache.h"

#include <sys/stat.h>

#include <iterator>

namespace tirn {

// Serves pictures from memory and fills that memory from two sides: callers of Get and the worker
// threads. Both mark a path in reading_, release the one mutex while they decode, then lock again
// to unmark it, wake waiting Get calls through read_done_ and offer the picture to Insert. The
// list given to ReadAhead steers both the order in which workers read and which pictures Insert
// drops last. Get, ReadAhead, Clear and WorkerLoop take the mutex; the helpers they call on the
// entries expect it held.
PictureCache::PictureCache(size_t budget_bytes, int threads) : budget_bytes_(budget_bytes) {
  for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

PictureCache::~PictureCache() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock, so that a worker cannot miss the wake-up between testing the flag and
    // starting to wait. A worker that is decoding finishes that file before its join returns.
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

PictureCache::FileStamp PictureCache::StampOf(const std::string& path) {
  struct stat status {};
  // A missing or non-regular file keeps size -1, which Get never accepts as a match and a worker
  // does not try to load.
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return FileStamp{};
  return FileStamp{static_cast<int64_t>(status.st_size),
                   static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec};
}

size_t PictureCache::BytesOf(const Picture& picture) { return picture.Pixels().size(); }

std::shared_ptr<const Picture> PictureCache::Get(const std::string& path, std::string* why) {
  // Taken before the read: if the file is rewritten meanwhile, the picture carries the older stamp
  // and a later Get reads it again.
  const FileStamp stamp = StampOf(path);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const auto found = entries_.find(path);
    if (found != entries_.end()) {
      if (stamp.size >= 0 && found->second.stamp == stamp) {
        Touch(found->second, path);
        return found->second.picture;
      }
      Erase(path);  // the file changed or went since it was read
    }
    // After a wait the loop looks everything up afresh. If the other read failed or its picture
    // was not kept, the path is in neither map and this thread reads it itself.
    if (reading_.count(path) == 0) break;
    // A worker reads it already: its picture comes sooner than a second read.
    read_done_.wait(lock);
  }
  ++reading_[path];
  const uint64_t generation = generation_;
  lock.unlock();

  auto picture = std::make_shared<Picture>();
  const bool loaded = picture->Load(path);

  lock.lock();
  // The key must go at zero, because waiters and NextToRead test its presence, not its count.
  if (--reading_[path] == 0) reading_.erase(path);
  read_done_.notify_all();
  ++reads_on_demand_;
  if (!loaded) {
    if (why != nullptr) *why = picture->LastError();
    return nullptr;
  }
  failed_.erase(path);
  // The caller gets the picture even when Insert refuses it or Clear ran during the read; it is
  // then just not kept.
  if (generation == generation_) Insert(path, picture, stamp);
  return picture;
}

void PictureCache::ReadAhead(std::vector<std::string> paths) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ahead_ = std::move(paths);
    wanted_.clear();
    // emplace keeps the first place of a repeated file: for a, b, a the places are a = 0 and b =
    // 1.
    for (size_t i = 0; i < ahead_.size(); ++i) wanted_.emplace(ahead_[i], static_cast<int>(i));
    full_ = false;
  }
  work_.notify_all();
}

void PictureCache::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
  use_order_.clear();
  bytes_ = 0;
  ahead_.clear();
  wanted_.clear();
  failed_.clear();
  full_ = false;
  ++generation_;
}

size_t PictureCache::BytesUsed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

size_t PictureCache::PictureCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

int64_t PictureCache::ReadsAhead() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reads_ahead_;
}

int64_t PictureCache::ReadsOnDemand() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reads_on_demand_;
}

void PictureCache::WorkerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    // A copy, since ReadAhead may replace ahead_ while the lock is released.
    const std::string path = NextToRead();
    if (path.empty()) {
      work_.wait(lock);
      continue;
    }
    ++reading_[path];
    const uint64_t generation = generation_;
    lock.unlock();

    const FileStamp stamp = StampOf(path);
    auto picture = std::make_shared<Picture>();
    const bool loaded = stamp.size >= 0 && picture->Load(path);

    lock.lock();
    if (--reading_[path] == 0) reading_.erase(path);
    read_done_.notify_all();
    if (generation != generation_ || stopping_) continue;
    if (!loaded) {
      failed_.insert(path);  // not read ahead again until it is asked for
      continue;
    }
    ++reads_ahead_;
    // A refused picture is in neither entries_ nor failed_, so NextToRead would pick it again at
    // once; full_ halts that until ReadAhead or Clear.
    if (!Insert(path, picture, stamp)) full_ = true;
  }
}

std::string PictureCache::NextToRead() {
  if (full_) return std::string();
  for (const std::string& path : ahead_) {
    if (entries_.count(path) || reading_.count(path) || failed_.count(path)) continue;
    return path;
  }
  return std::string();
}

bool PictureCache::Insert(const std::string& path, std::shared_ptr<const Picture> picture,
                          FileStamp stamp) {
  const size_t need = BytesOf(*picture);
  // Tested before any eviction, so a picture that can never fit costs no other its place.
  if (need > budget_bytes_) return false;
  if (entries_.count(path)) Erase(path);
  while (bytes_ + need > budget_bytes_) {
    // The least recently used picture that the read-ahead list does not want.
    auto victim = use_order_.end();
    for (auto it = use_order_.begin(); it != use_order_.end(); ++it) {
      if (wanted_.count(*it) == 0) {
        victim = it;
        break;
      }
    }
    if (victim == use_order_.end()) {
      // Every picture in memory is wanted: only one nearer the front of the list than the
      // farthest of them makes room.
      const auto wanted_here = wanted_.find(path);
      if (wanted_here == wanted_.end()) return false;
      auto farthest = use_order_.end();
      // Starting from the new picture's own place means only a farther one can go. With places 0,
      // 1 and 5 in memory, a picture at place 2 evicts 5, while one at place 6 is refused.
      int farthest_place = wanted_here->second;
      for (auto it = use_order_.begin(); it != use_order_.end(); ++it) {
        const int place = wanted_.at(*it);
        if (place > farthest_place) {
          farthest_place = place;
          farthest = it;
        }
      }
      if (farthest == use_order_.end()) return false;
      victim = farthest;
    }
    // Copied because Erase destroys the list node that holds this string.
    Erase(std::string(*victim));
  }
  use_order_.push_back(path);
  Entry& entry = entries_[path];
  entry.picture = std::move(picture);
  entry.stamp = stamp;
  entry.use = std::prev(use_order_.end());
  bytes_ += need;
  return true;
}

void PictureCache::Touch(Entry& entry, const std::string& path) {
  use_order_.erase(entry.use);
  use_order_.push_back(path);
  entry.use = std::prev(use_order_.end());
}

void PictureCache::Erase(const std::string& path) {
  const auto found = entries_.find(path);
  if (found == entries_.end()) return;
  // Reads the entry before it is erased. bytes_ counts only what the cache holds: a caller's
  // shared pointer can keep the pixels alive longer.
  bytes_ -= BytesOf(*found->second.picture);
  use_order_.erase(found->second.use);
  entries_.erase(found);
}

}  // namespace tirn
