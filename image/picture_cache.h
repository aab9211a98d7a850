// Decoded frame pictures kept in memory within a byte budget and read ahead on worker threads,
// so that a player shows the next picture without waiting for the disk and the decoder.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "image/picture.h"

namespace tirn {

class PictureCache {
 public:
  // Keeps at most `budget_bytes` of decoded pixels; `threads` workers read ahead (0: none).
  PictureCache(size_t budget_bytes, int threads);
  ~PictureCache();
  PictureCache(const PictureCache&) = delete;
  PictureCache& operator=(const PictureCache&) = delete;

  // The picture of the file: from memory while the file is unchanged on disk, from a read under
  // way (waited for), or read now on the calling thread. Null when it cannot be read; `why` then
  // says why. A file that failed is tried again at the next call.
  std::shared_ptr<const Picture> Get(const std::string& path, std::string* why = nullptr);
  // The files to read ahead, nearest first; replaces the previous list. Files already in memory
  // are kept, others are read by the workers as long as the budget allows, and the pictures of
  // the list are the last to make room for new ones.
  void ReadAhead(std::vector<std::string> paths);
  // Forgets every picture (after the pictures moved, for instance). Reads under way finish and
  // are dropped.
  void Clear();

  size_t budget_bytes() const { return budget_bytes_; }
  size_t BytesUsed() const;
  size_t PictureCount() const;
  // Pictures read by the workers / by Get's callers since construction.
  int64_t ReadsAhead() const;
  int64_t ReadsOnDemand() const;

 private:
  struct FileStamp {
    int64_t size = -1;
    int64_t modified = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
  };
  struct Entry {
    std::shared_ptr<const Picture> picture;
    FileStamp stamp;
    std::list<std::string>::iterator use;  // position in the use order
  };

  static FileStamp StampOf(const std::string& path);
  static size_t BytesOf(const Picture& picture);
  void WorkerLoop();
  // Stores a read picture, making room by dropping the least recently used pictures outside the
  // read-ahead list; false when no room can be made. Lock held.
  bool Insert(const std::string& path, std::shared_ptr<const Picture> picture, FileStamp stamp);
  void Touch(Entry& entry, const std::string& path);
  void Erase(const std::string& path);
  // The next file of the read-ahead list that is neither in memory nor being read, or empty.
  std::string NextToRead();

  const size_t budget_bytes_;
  mutable std::mutex mutex_;
  std::condition_variable work_;  // a read-ahead list, or the end
  std::condition_variable read_done_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> use_order_;  // least recently used first
  std::vector<std::string> ahead_;
  std::unordered_map<std::string, int> wanted_;  // ahead_'s files and their places
  std::unordered_map<std::string, int> reading_;  // files being read, and by how many threads
  std::unordered_set<std::string> failed_;        // read ahead in vain: not tried again
  size_t bytes_ = 0;
  uint64_t generation_ = 0;  // Clear() makes reads under way stale
  bool full_ = false;        // the budget is spent on wanted pictures: stop reading ahead
  bool stopping_ = false;
  int64_t reads_ahead_ = 0;
  int64_t reads_on_demand_ = 0;
  std::vector<std::thread> workers_;
};

}  // namespace tirn
