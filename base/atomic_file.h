// Writing a file through a temporary sibling that replaces the target only when complete.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

namespace tirn {

// The start of the name of a hidden temporary sibling of the target, in the target's folder (so
// the final rename stays on one file system) and unique to this process; callers append a count.
std::string TemporarySiblingStem(const std::string& target_path);

// Opens a new temporary file in the target's folder. Write through Stream(); Commit() checks
// every write, flushes, closes and renames the temporary over the target. Whatever fails, and
// whenever the object dies uncommitted, the temporary is removed and the target is left as it
// was, so a failed save never destroys the previous file.
//
// A target that is a symbolic link is written through: the link stays and the file it points
// to is replaced. Anything but a regular file (a folder, a pipe, a device) is never replaced, nor
// is a file this user may not write (read-only, or another user's); a replaced file keeps its
// permissions, and its owner and group where this user may give them.
// Temporaries are named ".NAME.tmpPID_N" beside the file; a save finds those that a killed
// process left behind for the same target and removes them. With `keep_extension` the temporary
// ends in the target's extension as well (".NAME.tmpPID_N.EXT"), for writers that choose the
// format by the name they write to; they write TemporaryPath() by name, then Commit().
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(std::string target_path, bool keep_extension = false);
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // False when the temporary could not be created (missing folder, no permission) or the target
  // is not a regular file or not writable by this user.
  bool IsOpen() const { return stream_ != nullptr; }
  FILE* Stream() const { return stream_; }

  bool Write(const void* data, size_t size);
  bool WriteText(const std::string& text) { return Write(text.data(), text.size()); }

  // True when every byte reached the disk under the target's name.
  bool Commit();

  // Why the last open or commit failed, for diagnostics.
  const std::string& Error() const { return error_; }
  // The same reason without the file names, for a message that names the target itself ("it is
  // not a regular file", "No space left on device"); it never names the temporary.
  const std::string& Cause() const { return cause_; }
  // The file that Commit replaces: the target, or the file its links lead to.
  const std::string& ReplacedPath() const { return target_; }
  // The temporary being written; empty once committed or discarded.
  const std::string& TemporaryPath() const { return temp_; }

  // Runs `open_by_name` on TemporaryPath() for writers that open the file by its name (picture and
  // movie libraries, a nested save): a signal ending the process waits for it (half a second at
  // most) before removing the temporaries, so such a writer cannot make a removed temporary
  // again. Once a signal is ending the process it is not run and the call never returns.
  // False when there is no temporary, else what `open_by_name` returns.
  bool OpenByName(const std::function<bool(const std::string&)>& open_by_name);

 private:
  void Discard();

  std::string target_;
  std::string temp_;
  FILE* stream_ = nullptr;
  void Fail(std::string error, std::string cause);

  int interrupt_slot_ = -1;
  std::string error_;
  std::string cause_;
};

// Makes SIGINT, SIGTERM and SIGHUP remove the temporaries of saves in progress before the
// process ends as it would have without the handler, and makes a write past the file-size limit
// fail (so the save reports it) instead of killing the process. Signals that were ignored when
// the process started stay ignored. Called once at start-up by each program.
void InstallSaveInterruptHandlers();

}  // namespace tirn
