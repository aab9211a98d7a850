// SysManger::BatchTrackingManger: tracks, selects and solves a list of projects named by a script
// file, saving each back to its own file, without a dialog, a progress bar or a way to stop.
#pragma once

#include <optional>
#include <string>
#include <vector>

class CameraMotion;

namespace SysManger {

// A batch script: the number of projects, then that many project paths, each one token without
// blanks, separated by any white space. Tokens after the declared count are not read.
struct BatchScript {
  int declared = 0;
  // The count disagrees with the paths the script names (fewer or more).
  bool count_disagrees = false;
  // As written in the script, and made absolute against the current directory when the script
  // was read: loading a project moves the current directory to the project's folder, so a
  // relative path read later would name another file.
  std::vector<std::string> paths;
};

// The longest path token a script may hold.
inline constexpr size_t kMaxBatchPathBytes = 4096;

// Reads the whole script before anything runs. Nothing, with `problem` saying why, when the file
// is not a regular file (a folder, a pipe that would wait for a writer, a device), cannot be
// read, the count is not a whole number of 0 or more, or a token is longer than
// kMaxBatchPathBytes. A script whose count disagrees with the paths after it (it ends before its
// count of paths, or names more) gives the paths its count covers, `count_disagrees` set and a
// problem text saying so.
std::optional<BatchScript> ReadBatchScript(const std::string& script_path, std::string* problem);

// What became of one project of a run.
struct BatchProjectResult {
  enum class Outcome {
    kDone,     // tracked, solved and saved back
    kSkipped,  // not loaded, or its pictures cannot be read: not tracked, not saved
    kFailed,   // loaded, but the solve or the save failed: its file was left as it was
    // Solved and saved, but the pictures do not fix the focal length: the cameras found with it
    // may be far off (a camera that only trucks or pushes). Its focal length must be given.
    kFocalOpen,
  };
  std::string path;
  Outcome outcome = Outcome::kSkipped;
  std::string reason;  // why it was skipped or failed; empty when done
};

struct BatchSummary {
  // False when the script could not be read; nothing ran then.
  bool script_read = false;
  // Why the script was refused, or a note on a script shorter than its count.
  std::string script_problem;
  std::vector<BatchProjectResult> projects;

  int Count(BatchProjectResult::Outcome outcome) const;
  // True when the script was read, every project it named was done and the script's count
  // agrees with the paths it names.
  bool AllDone() const;
  // True when no project was skipped or failed, the script's count agrees with its paths, and
  // some project's focal length was left open by its pictures.
  bool FocalOpenOnly() const;
  // Whether the script's count disagrees with the paths after it (see script_problem).
  bool count_disagrees = false;
};

class BatchTrackingManger {
 public:
  virtual ~BatchTrackingManger() = default;

  // Reads the script, then for each project in order, on the global model: loads it with its
  // feature descriptors, tracks the whole sequence, selects the tracks, solves the cameras (the
  // solve picks its key frames), saves the project back to the same file and clears its feature
  // tracks. A project that does not load, or whose pictures cannot be read (a moved project), is
  // skipped; one whose solve fails is not saved, so its file keeps what it held. A line goes to the standard output as each project starts and ends,
  // and one with the counts at the end. A refused script runs nothing and prints nothing: the
  // summary says why.
  BatchSummary RunScript(const std::string& script_path);
  // The same on a given model: the window runs the batch on a model of its own, so the project
  // it shows is not touched.
  BatchSummary RunScript(const std::string& script_path, CameraMotion& model);
  // The same on a given model and an already read script.
  BatchSummary Run(CameraMotion& model, const BatchScript& script);
};

// The one runner of the process, made by the start-up steps; null before them.
BatchTrackingManger* BatchRunner();
// Makes the runner once (a later call keeps it); it is never deleted.
void CreateBatchRunner();

// "done", "skipped", "failed" or "focal not determined", as the project lines say it.
const char* BatchOutcomeWord(BatchProjectResult::Outcome outcome);

// The end line: "batch: N projects: D done, S skipped, F failed", with ", O focal not
// determined" when some were.
std::string BatchSummaryLine(const BatchSummary& summary);

}  // namespace SysManger
