// Writing a file through a temporary sibling that replaces the target only when complete.
#include "base/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace tirn {
namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string SystemError(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

// Follows symbolic links from path to the file they finally name (which need not exist yet), so
// a save replaces that file and leaves the links in place. A loop of links gives up and returns
// the path as it was.
std::string FollowLinks(const std::string& path) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat status;
    if (lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return current;
    std::string target(static_cast<size_t>(PATH_MAX), '\0');
    const ssize_t length = readlink(current.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<size_t>(length) >= target.size()) return path;
    target.resize(static_cast<size_t>(length));
    current = target.front() == '/' ? target : FolderOf(current) + target;
  }
  return path;
}

// The target's extension with its dot ("" when it has none).
std::string ExtensionOf(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}

// Removes ".NAME.tmpPID_N" (and ".NAME.tmpPID_N.EXT") files beside the target whose process no
// longer runs: what a save killed by a signal that cannot be caught (or a power cut) left behind.
void RemoveStaleTemporaries(const std::string& folder, const std::string& name) {
  const std::string prefix = "." + name + ".tmp";
  const std::string extension = ExtensionOf(name);
  DIR* directory = opendir(folder.empty() ? "." : folder.c_str());
  if (!directory) return;
  while (const dirent* entry = readdir(directory)) {
    const std::string entry_name = entry->d_name;
    if (entry_name.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = entry_name.substr(prefix.size());
    if (!extension.empty() && rest.size() > extension.size() &&
        rest.compare(rest.size() - extension.size(), extension.size(), extension) == 0) {
      rest.resize(rest.size() - extension.size());
    }
    const size_t underscore = rest.find('_');
    if (underscore == 0 || underscore == std::string::npos || underscore > 9 ||
        rest.find_first_not_of("0123456789_") != std::string::npos) {
      continue;
    }
    const pid_t owner = static_cast<pid_t>(std::stol(rest.substr(0, underscore)));
    if (owner == getpid() || kill(owner, 0) == 0 || errno != ESRCH) continue;
    unlink((folder + entry_name).c_str());
  }
  closedir(directory);
}

// The temporaries being written, as fixed buffers a signal handler may read. A slot is claimed
// before its path is written and published by `used` after; the handler reads published slots only.
struct InterruptSlot {
  std::atomic<bool> claimed{false};
  std::atomic<bool> used{false};
  char path[PATH_MAX];
};
// Pictures of a sequence are written on every worker thread at once.
constexpr int kInterruptSlots = 64;
InterruptSlot g_interrupt_slots[kInterruptSlots];

int RecordTemporary(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kInterruptSlots; ++i) {
    bool expected = false;
    if (!g_interrupt_slots[i].claimed.compare_exchange_strong(expected, true)) continue;
    std::memcpy(g_interrupt_slots[i].path, path.c_str(), path.size() + 1);
    g_interrupt_slots[i].used.store(true, std::memory_order_release);
    return i;
  }
  return -1;  // more saves at once than slots: this one is not cleaned on a signal
}

void ForgetTemporary(int slot) {
  if (slot < 0) return;
  g_interrupt_slots[slot].used.store(false, std::memory_order_release);
  g_interrupt_slots[slot].claimed.store(false, std::memory_order_release);
}

// A temporary is created between its record and the open; the signal handler must neither pass
// over a record made just after it looked nor unlink a path that another thread creates just
// after. Creations count themselves in `g_creating`; the handler first raises `g_interrupted`, so
// a creation that starts later makes nothing, and then waits for those already under way before
// it removes the recorded temporaries. Both sides store, then load, in sequential order.
std::atomic<bool> g_interrupted{false};
std::atomic<int> g_creating{0};
// A handler that runs on a thread in the middle of a creation cannot wait for it: it waits this
// long at most, then removes what is recorded.
constexpr int kMostCreationWaitMs = 500;

// Entered before a temporary is recorded and created. Once a signal is ending the process it
// creates nothing: it never returns, and the process ends when the handler does.
void BeginCreation() {
  g_creating.fetch_add(1);
  if (!g_interrupted.load()) return;
  g_creating.fetch_sub(1);
  for (;;) pause();
}

void EndCreation() { g_creating.fetch_sub(1); }

// Async-signal-safe: atomics, nanosleep, unlink and raise only. The handler was installed with
// SA_RESETHAND, so the raised signal, delivered when the handler returns, ends the process as it
// would have.
extern "C" void RemoveTemporariesAndRaise(int signal_number) {
  const int saved_errno = errno;
  g_interrupted.store(true);
  const struct timespec millisecond = {0, 1000000};
  for (int waited = 0; g_creating.load() > 0 && waited < kMostCreationWaitMs; ++waited) {
    nanosleep(&millisecond, nullptr);
  }
  for (InterruptSlot& slot : g_interrupt_slots) {
    if (slot.used.load(std::memory_order_acquire)) unlink(slot.path);
  }
  errno = saved_errno;
  raise(signal_number);
}

}  // namespace

std::string TemporarySiblingStem(const std::string& target_path) {
  const std::string folder = FolderOf(target_path);
  return folder + "." + target_path.substr(folder.size()) + ".tmp" + std::to_string(getpid()) + "_";
}

AtomicFileWriter::AtomicFileWriter(std::string target_path, bool keep_extension)
    : target_(FollowLinks(target_path)) {
  static std::atomic<unsigned> counter{0};
  // Only a regular file is ever replaced: the rename would put a file in the place of a folder, a
  // pipe or a device (a settings file linked to /dev/null would replace the device itself).
  struct stat existing;
  if (stat(target_.c_str(), &existing) == 0) {
    if (!S_ISREG(existing.st_mode)) {
      Fail("cannot replace " + target_ + ": it is not a regular file", "it is not a regular file");
      return;
    }
    // The rename needs only the folder's permission: a file that is read-only to this user (made
    // so on purpose, or another user's file that only its owner may write) would be replaced by
    // one of this user's own in a folder the user may write.
    if (faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
      if (errno == EACCES) {
        Fail("cannot replace " + target_ + ": the file is read-only to this user",
             "the file is read-only to this user");
      } else {
        Fail(SystemError("cannot replace", target_), std::strerror(errno));
      }
      return;
    }
  } else if (errno != ENOENT) {
    // A loop of links (or a path through something that is not a folder) names no file to
    // replace; renaming over it would put a file in the place of the link.
    Fail(SystemError("cannot replace", target_), std::strerror(errno));
    return;
  }
  const std::string folder = FolderOf(target_);
  RemoveStaleTemporaries(folder, target_.substr(folder.size()));
  const std::string stem = TemporarySiblingStem(target_);
  const std::string suffix = keep_extension ? ExtensionOf(target_.substr(folder.size())) : "";
  for (int attempt = 0; attempt < 100 && !stream_; ++attempt) {
    std::string candidate = stem + std::to_string(counter.fetch_add(1)) + suffix;
    // Known to the signal handler before it exists: a signal between the creation and the
    // record would leave it behind. Names hold this process's id, so removing one that is not
    // made yet (or one a dead process of the same id left) harms nothing.
    BeginCreation();
    interrupt_slot_ = RecordTemporary(candidate);
    // 0666 lets the umask decide, as for any newly created file.
    const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    EndCreation();
    if (fd < 0) {
      const int open_errno = errno;
      ForgetTemporary(interrupt_slot_);
      interrupt_slot_ = -1;
      if (open_errno == EEXIST) continue;
      errno = open_errno;
      Fail(SystemError("cannot create a file beside", target_),
           std::string("cannot create a file in its folder: ") + std::strerror(open_errno));
      return;
    }
    // Replacing an existing file keeps its permissions, and its owner and group where this user
    // may give them (the administrator saving another user's file): the file stays theirs.
    if (stat(target_.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
      struct stat made;
      if (fstat(fd, &made) == 0 && (made.st_uid != existing.st_uid || made.st_gid != existing.st_gid)) {
        [[maybe_unused]] const int kept = fchown(fd, existing.st_uid, existing.st_gid);
      }
      fchmod(fd, existing.st_mode & 07777);
    }
    stream_ = fdopen(fd, "wb");
    if (!stream_) {
      Fail(SystemError("cannot open", candidate),
           std::string("cannot open a file in its folder: ") + std::strerror(errno));
      close(fd);
      unlink(candidate.c_str());
      ForgetTemporary(interrupt_slot_);
      interrupt_slot_ = -1;
      return;
    }
    temp_ = std::move(candidate);
  }
  if (!stream_ && error_.empty()) {
    Fail("cannot find a free temporary name beside " + target_, "no free temporary name in its folder");
  }
}

AtomicFileWriter::~AtomicFileWriter() { Discard(); }

void AtomicFileWriter::Fail(std::string error, std::string cause) {
  error_ = std::move(error);
  cause_ = std::move(cause);
}

bool AtomicFileWriter::OpenByName(const std::function<bool(const std::string&)>& open_by_name) {
  if (temp_.empty()) return false;
  BeginCreation();
  const bool opened = open_by_name(temp_);
  EndCreation();
  return opened;
}

bool AtomicFileWriter::Write(const void* data, size_t size) {
  if (!stream_) return false;
  if (size == 0 || std::fwrite(data, 1, size, stream_) == size) return true;
  // Past a file-size limit or on a full disk: say so, as Commit would.
  Fail(SystemError("cannot write", temp_), std::strerror(errno));
  return false;
}

bool AtomicFileWriter::Commit() {
  if (!stream_) return false;
  // A write that failed earlier keeps the reason Write gave.
  const bool failed_before = std::ferror(stream_) != 0;
  bool ok = !failed_before && std::fflush(stream_) == 0;
  if (!ok && (!failed_before || error_.empty())) Fail(SystemError("cannot write", temp_), std::strerror(errno));
  if (ok && fsync(fileno(stream_)) != 0 && errno != EINVAL) {
    ok = false;
    Fail(SystemError("cannot flush", temp_), std::strerror(errno));
  }
  const int close_result = std::fclose(stream_);
  stream_ = nullptr;
  if (ok && close_result != 0) {
    ok = false;
    Fail(SystemError("cannot close", temp_), std::strerror(errno));
  }
  if (ok && std::rename(temp_.c_str(), target_.c_str()) != 0) {
    ok = false;
    Fail(SystemError("cannot replace", target_),
         std::string("cannot rename the finished file over it: ") + std::strerror(errno));
  }
  if (ok) {
    temp_.clear();
    ForgetTemporary(interrupt_slot_);
    interrupt_slot_ = -1;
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
  // Forgotten only after the unlink: a signal in between finds nothing left to remove.
  ForgetTemporary(interrupt_slot_);
  interrupt_slot_ = -1;
}

void InstallSaveInterruptHandlers() {
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction previous;
    if (sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = RemoveTemporariesAndRaise;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(signal_number, &action, nullptr);
  }
  // Past the file-size limit a write then fails with EFBIG: the save reports it and removes its
  // temporary, and the program (with the user's work in memory) goes on.
  struct sigaction previous;
  if (sigaction(SIGXFSZ, nullptr, &previous) == 0 && previous.sa_handler == SIG_DFL) {
    signal(SIGXFSZ, SIG_IGN);
  }
}

}  // namespace tirn
