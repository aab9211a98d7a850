// Writing a file through a temporary sibling that replaces the target only when complete.
#include "model/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tirn {
namespace {

// Creates a hidden file beside the target, collects the output there and renames it over the
// target in Commit. Two members carry the state: `stream_` is non-null while the file can be
// written, and a non-empty `temp_` names a file that Discard still has to remove. The destructor
// calls Discard, which does nothing after a successful Commit.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string SystemError(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

// For "/a/b.txt" in process 42 this gives "/a/.b.txt.tmp42_"; a target without a slash gets an
// empty folder part.
std::string TemporarySiblingStem(const std::string& target_path) {
  const std::string folder = FolderOf(target_path);
  return folder + "." + target_path.substr(folder.size()) + ".tmp" + std::to_string(getpid()) + "_";
}

AtomicFileWriter::AtomicFileWriter(std::string target_path) : target_(std::move(target_path)) {
  // Shared by all writers in the process, so two writers for one target try different names.
  static std::atomic<unsigned> counter{0};
  const std::string stem = TemporarySiblingStem(target_);
  for (int attempt = 0; attempt < 100 && !stream_; ++attempt) {
    std::string candidate = stem + std::to_string(counter.fetch_add(1));
    // 0666 lets the umask decide, as for any newly created file.
    const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      // O_EXCL refuses a name already taken instead of opening that file; the next count is tried,
      // up to 100 times.
      if (errno == EEXIST) continue;
      error_ = SystemError("cannot create a file beside", target_);
      return;
    }
    // Replacing an existing file keeps its permissions.
    struct stat existing;
    if (stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
      fchmod(fd, existing.st_mode & 07777);
    }
    stream_ = fdopen(fd, "wb");
    if (!stream_) {
      // The message is built before close and unlink, which may change errno.
      error_ = SystemError("cannot open", candidate);
      close(fd);
      unlink(candidate.c_str());
      return;
    }
    temp_ = std::move(candidate);
  }
  if (!stream_ && error_.empty()) error_ = "cannot find a free temporary name beside " + target_;
}

AtomicFileWriter::~AtomicFileWriter() { Discard(); }

bool AtomicFileWriter::Write(const void* data, size_t size) {
  if (!stream_) return false;
  // fwrite may only fill the buffer, so a full disk can show up as late as the flush in Commit.
  return size == 0 || std::fwrite(data, 1, size, stream_) == size;
}

bool AtomicFileWriter::Commit() {
  if (!stream_) return false;
  bool ok = !std::ferror(stream_) && std::fflush(stream_) == 0;
  if (!ok) error_ = SystemError("cannot write", temp_);
  // EINVAL means the descriptor does not support syncing, which does not count as a failed save.
  if (ok && fsync(fileno(stream_)) != 0 && errno != EINVAL) {
    ok = false;
    error_ = SystemError("cannot flush", temp_);
  }
  const int close_result = std::fclose(stream_);
  // The stream is gone even if fclose failed; null keeps Discard from closing it twice.
  stream_ = nullptr;
  if (ok && close_result != 0) {
    ok = false;
    error_ = SystemError("cannot close", temp_);
  }
  // Renaming comes last, so the target's name does not point to the new data before it is synced
  // and closed.
  if (ok && std::rename(temp_.c_str(), target_.c_str()) != 0) {
    ok = false;
    error_ = SystemError("cannot replace", target_);
  }
  if (ok) {
    temp_.clear();
  } else {
    Discard();
  }
  return ok;
}

void AtomicFileWriter::Discard() {
  if (stream_) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    temp_.clear();
  }
}

}  // namespace tirn
