// Checking that a shared module's file is whole before the loader maps it.
#include "base/module_file_check.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace tirn {
namespace {

// Reads exactly `size` bytes at `offset`; false on a short read or an error.
bool ReadAt(int fd, uint64_t offset, void* out, size_t size) {
  auto* bytes = static_cast<char*>(out);
  while (size > 0) {
    const ssize_t got = pread(fd, bytes, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    offset += static_cast<uint64_t>(got);
    size -= static_cast<size_t>(got);
  }
  return true;
}

// Whether `count` records of `size` bytes from `offset` lie within a file of `file_size` bytes;
// `end` receives where they end (saturated, for the message).
bool WithinFile(uint64_t offset, uint64_t count, uint64_t size, uint64_t file_size, uint64_t& end) {
  const unsigned __int128 last = static_cast<unsigned __int128>(offset) + static_cast<unsigned __int128>(count) * size;
  end = last > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(last);
  return last <= file_size;
}

std::string CutShort(uint64_t file_size, uint64_t needed, const char* what) {
  return "the file is cut short: it holds " + std::to_string(file_size) + " bytes, and its " + what +
         " reach byte " + std::to_string(needed);
}

// The checks on an open module of `file_size` bytes.
std::string HeaderProblem(int fd, uint64_t file_size) {
  unsigned char ident[EI_NIDENT] = {};
  const size_t seen = static_cast<size_t>(file_size < EI_NIDENT ? file_size : EI_NIDENT);
  if (!ReadAt(fd, 0, ident, seen)) return std::string("cannot read it: ") + std::strerror(errno);
  // Not an ELF file of this machine's kind: the loader says so itself.
  if (seen < SELFMAG || std::memcmp(ident, ELFMAG, SELFMAG) != 0 || seen < EI_NIDENT ||
      ident[EI_CLASS] != ELFCLASS64 || ident[EI_DATA] != ELFDATA2LSB) {
    return {};
  }
  Elf64_Ehdr header;
  uint64_t end = 0;
  if (!WithinFile(0, 1, sizeof header, file_size, end)) return CutShort(file_size, end, "file header would");
  if (!ReadAt(fd, 0, &header, sizeof header)) return std::string("cannot read it: ") + std::strerror(errno);

  if (header.e_phnum > 0 && header.e_phentsize == sizeof(Elf64_Phdr)) {
    if (!WithinFile(header.e_phoff, header.e_phnum, sizeof(Elf64_Phdr), file_size, end)) {
      return CutShort(file_size, end, "program headers");
    }
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    if (!ReadAt(fd, header.e_phoff, segments.data(), segments.size() * sizeof(Elf64_Phdr))) {
      return std::string("cannot read it: ") + std::strerror(errno);
    }
    for (const Elf64_Phdr& segment : segments) {
      if (!WithinFile(segment.p_offset, 1, segment.p_filesz, file_size, end)) {
        return CutShort(file_size, end, "segments");
      }
    }
  }
  // The section headers come last: the loader never reads them, but a cut anywhere shows there.
  if (header.e_shoff != 0 && header.e_shentsize == sizeof(Elf64_Shdr)) {
    const uint64_t count = header.e_shnum > 0 ? header.e_shnum : 1;  // 0: the count is in the first
    if (!WithinFile(header.e_shoff, count, sizeof(Elf64_Shdr), file_size, end)) {
      return CutShort(file_size, end, "section headers");
    }
  }
  return {};
}

}  // namespace

std::string ModuleFileProblem(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::string("cannot open it: ") + std::strerror(errno);
  struct stat status;
  std::string problem;
  if (fstat(fd, &status) != 0) {
    problem = std::string("cannot read it: ") + std::strerror(errno);
  } else if (S_ISREG(status.st_mode)) {
    problem = HeaderProblem(fd, static_cast<uint64_t>(status.st_size));
  }
  close(fd);
  return problem;
}

}  // namespace tirn
