// Reading an outside file whole: regular files only, and never more than the file's size.
#include "base/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tirn {
namespace {

// Closes the descriptor however the read ends.
class RegularFileDescriptor {
 public:
  explicit RegularFileDescriptor(int fd) : fd_(fd) {}
  ~RegularFileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  RegularFileDescriptor(const RegularFileDescriptor&) = delete;
  RegularFileDescriptor& operator=(const RegularFileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

const char* KindOfSpecialFile(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder";
  if (S_ISFIFO(mode)) return "it is a pipe, not a file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a file";
  if (S_ISSOCK(mode)) return "it is a socket, not a file";
  return "it is not a regular file";
}

}  // namespace

std::string NotARegularFile(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return std::strerror(errno);
  return S_ISREG(status.st_mode) ? std::string() : KindOfSpecialFile(status.st_mode);
}

bool ReadRegularFile(const std::string& path, std::vector<char>& bytes, std::string& why,
                     uint64_t max_bytes) {
  bytes.clear();
  // Without O_NONBLOCK, opening a pipe for reading waits until some process opens it for writing.
  const RegularFileDescriptor file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) {
    why = std::strerror(errno);
    return false;
  }
  struct stat status;
  if (fstat(file.get(), &status) != 0) {
    why = std::strerror(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    why = KindOfSpecialFile(status.st_mode);
    return false;
  }
  const uint64_t size = static_cast<uint64_t>(status.st_size);
  if (size > max_bytes) {
    why = "it is too large (" + std::to_string(size) + " bytes)";
    return false;
  }
  bytes.resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = read(file.get(), bytes.data() + done, bytes.size() - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      why = std::strerror(errno);
      bytes.clear();
      return false;
    }
    if (got == 0) break;  // the file shrank while it was read: keep what is there
    done += static_cast<size_t>(got);
  }
  bytes.resize(done);
  return true;
}

}  // namespace tirn
