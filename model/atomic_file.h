// Writing a file through a temporary sibling that replaces the target only when complete.
#pragma once

#include <cstdio>
#include <string>

namespace tirn {

// The start of the name of a hidden temporary sibling of the target, in the target's folder (so
// the final rename stays on one file system) and unique to this process; callers append a count.
std::string TemporarySiblingStem(const std::string& target_path);

// Opens a new temporary file in the target's folder. Write through Stream(); Commit() checks
// every write, flushes, closes and renames the temporary over the target. Whatever fails, and
// whenever the object dies uncommitted, the temporary is removed and the target is left as it
// was, so a failed save never destroys the previous file.
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::string target_path);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // False when the temporary could not be created (missing folder, no permission).
  bool IsOpen() const { return stream_ != nullptr; }
  FILE* Stream() const { return stream_; }

  bool Write(const void* data, size_t size);
  bool WriteText(const std::string& text) { return Write(text.data(), text.size()); }

  // True when every byte reached the disk under the target's name.
  bool Commit();

  // Why the last open or commit failed, for diagnostics.
  const std::string& Error() const { return error_; }

 private:
  void Discard();

  std::string target_;
  std::string temp_;
  FILE* stream_ = nullptr;
  std::string error_;
};

}  // namespace tirn
