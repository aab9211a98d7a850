// The batch runner: script reading and the load, track, select, solve, save loop.
#include "model/batch_tracking.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/text_numbers.h"
#include "model/camera_motion.h"
#include "model/focal_determination.h"
#include "model/global_model.h"
#include "model/picture_size.h"
#include "model/track_linker.h"

namespace SysManger {

namespace {

BatchTrackingManger* batch_runner = nullptr;

bool IsScriptBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The next blank-separated token; false at the end of the file. A token longer than the limit
// stops the read with `too_long` set.
bool NextToken(std::istream& in, std::string& token, bool& too_long) {
  token.clear();
  too_long = false;
  char c = 0;
  while (in.get(c) && IsScriptBlank(c)) {
  }
  if (!in) return false;
  do {
    if (token.size() == kMaxBatchPathBytes) {
      too_long = true;
      return true;
    }
    token.push_back(c);
  } while (in.get(c) && !IsScriptBlank(c));
  return true;
}

std::string AbsolutePath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.lexically_normal().string();
}

void PrintProjectLine(size_t index, size_t count, const char* what, const std::string& path,
                      const std::string& detail) {
  std::printf("batch: project %zu of %zu %s: %s%s\n", index + 1, count, what, path.c_str(),
              detail.c_str());
  std::fflush(stdout);
}

}  // namespace

std::optional<BatchScript> ReadBatchScript(const std::string& script_path, std::string* problem) {
  auto refuse = [&](const std::string& why) -> std::optional<BatchScript> {
    if (problem) *problem = "The batch script " + script_path + " " + why;
    return std::nullopt;
  };
  if (problem) problem->clear();
  std::error_code error_code;
  const std::filesystem::file_status status = std::filesystem::status(script_path, error_code);
  if (std::filesystem::is_directory(status)) return refuse("is a folder.");
  // A pipe would hold the run until something wrote to it, a device would never end.
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    return refuse("is not a regular file (a pipe or a device): give a text file.");
  }
  std::ifstream in(script_path, std::ios::binary);
  if (!in) return refuse("cannot be opened.");
  std::string token;
  bool too_long = false;
  if (!NextToken(in, token, too_long))
    return refuse("is empty: it must start with the number of projects.");
  BatchScript script;
  const std::optional<int32_t> declared = too_long ? std::nullopt : tirn::ParseIntToken(token);
  if (!declared || *declared < 0) {
    return refuse("does not start with the number of projects (a whole number of 0 or more).");
  }
  script.declared = *declared;
  while (static_cast<int>(script.paths.size()) < script.declared &&
         NextToken(in, token, too_long)) {
    if (too_long) {
      return refuse("names a path longer than " + std::to_string(kMaxBatchPathBytes) + " bytes.");
    }
    // A path cannot hold a NUL byte: the name the system would open ends at it.
    if (token.find('\0') != std::string::npos) return refuse("holds a NUL byte in a path.");
    script.paths.push_back(AbsolutePath(token));
  }
  // Whatever follows the counted paths is not run: say so, it is likely a count not updated.
  size_t named = script.paths.size();
  while (NextToken(in, token, too_long)) ++named;
  if (in.bad()) return refuse("could not be read to its end.");
  if (named != static_cast<size_t>(script.declared)) {
    script.count_disagrees = true;
    if (problem) {
      *problem = "The batch script " + script_path + " declares " + std::to_string(script.declared) +
                 (script.declared == 1 ? " project" : " projects") + " but names " +
                 std::to_string(named) +
                 (named > script.paths.size() ? "; the paths after the first " +
                                                    std::to_string(script.paths.size()) +
                                                    " are not run."
                                              : ".");
    }
  }
  return script;
}

int BatchSummary::Count(BatchProjectResult::Outcome outcome) const {
  int n = 0;
  for (const BatchProjectResult& project : projects) n += project.outcome == outcome ? 1 : 0;
  return n;
}

bool BatchSummary::AllDone() const {
  return script_read && !count_disagrees &&
         Count(BatchProjectResult::Outcome::kDone) == static_cast<int>(projects.size());
}

bool BatchSummary::FocalOpenOnly() const {
  using Outcome = BatchProjectResult::Outcome;
  const int open = Count(Outcome::kFocalOpen);
  return script_read && !count_disagrees && open > 0 &&
         Count(Outcome::kDone) + open == static_cast<int>(projects.size());
}

std::string BatchSummaryLine(const BatchSummary& summary) {
  using Outcome = BatchProjectResult::Outcome;
  const int open = summary.Count(Outcome::kFocalOpen);
  return "batch: " + std::to_string(summary.projects.size()) +
         " projects: " + std::to_string(summary.Count(Outcome::kDone)) + " done, " +
         std::to_string(summary.Count(Outcome::kSkipped)) + " skipped, " +
         std::to_string(summary.Count(Outcome::kFailed)) + " failed" +
         (open > 0 ? ", " + std::to_string(open) + " focal not determined" : "");
}

BatchSummary BatchTrackingManger::RunScript(const std::string& script_path) {
  CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) {
    BatchSummary summary;
    summary.script_problem = "There is no project model to run the batch script on.";
    return summary;
  }
  return RunScript(script_path, *model);
}

BatchSummary BatchTrackingManger::RunScript(const std::string& script_path, CameraMotion& model) {
  BatchSummary summary;
  const std::optional<BatchScript> script = ReadBatchScript(script_path, &summary.script_problem);
  // A refused script is reported by the caller (a message box, or the command's error stream).
  if (!script) return summary;
  if (!summary.script_problem.empty()) std::printf("batch: %s\n", summary.script_problem.c_str());
  BatchSummary run = Run(model, *script);
  run.script_problem = summary.script_problem;
  run.count_disagrees = script->count_disagrees;
  return run;
}

BatchSummary BatchTrackingManger::Run(CameraMotion& model, const BatchScript& script) {
  using Outcome = BatchProjectResult::Outcome;
  BatchSummary summary;
  summary.script_read = true;
  const size_t count = script.paths.size();
  for (size_t i = 0; i < count; ++i) {
    BatchProjectResult result;
    result.path = script.paths[i];
    PrintProjectLine(i, count, "starts", result.path, "");
    // A project that does not load is neither tracked nor saved: the model still holds the
    // previous project, which must not be written under this path.
    if (!model.LoadProject(result.path, true)) {
      result.outcome = Outcome::kSkipped;
      result.reason = model.LoadProblem().empty() ? "the project could not be loaded"
                                                  : "cannot load: " + model.LoadProblem();
    } else if (const std::string missing = tirn::MissingPictureSize(model); !missing.empty()) {
      // Tracking reads the pictures: a moved project would track nothing and fail its solve.
      result.outcome = Outcome::kSkipped;
      result.reason = "cannot track: " + missing;
    } else {
      model.TrackFeatures(-1, -1);
      model.SelectTracks();
      const bool solved = model.SolveCamera();
      const size_t tracks = model.linker ? model.linker->selected_tracks.size() : 0;
      if (!solved) {
        // A failed solve leaves the project's file as it was; a frame that ended the tracking
        // early is named first, as the likely cause.
        const tirn::TrackingRunReport& run = model.tracking_report;
        result.outcome = Outcome::kFailed;
        result.reason = run.ended_early && !run.end_reason.empty()
                            ? run.end_reason + "; tracking ended early: " + std::to_string(run.frames_tracked) +
                                  " of " + std::to_string(run.FramesAsked()) + " frames tracked; "
                            : "";
        result.reason += "the camera solve failed; the project was not saved";
      } else if (!model.SaveProject(result.path)) {
        result.outcome = Outcome::kFailed;
        result.reason = "the project could not be saved (" + model.SaveProblem() + "); its file was left as it was";
      } else if (!tirn::FocalDetermined(model)) {
        // Saved as a solve on the command line would be, but not counted as done: the cameras
        // fit a focal length that the pictures do not fix, and may be far off.
        result.outcome = Outcome::kFocalOpen;
        result.reason = tirn::FormatC("the pictures do not determine the focal length: the %.1f "
                                      "px found may be far off (the project was saved); give the "
                                      "focal length and solve with it known",
                                      model.fx * model.focal_scale);
      } else {
        result.outcome = Outcome::kDone;
        PrintProjectLine(i, count, "done", result.path,
                         " (" + std::to_string(model.GetFrameCount()) + " frames, " +
                             std::to_string(tracks) + " tracks, cameras solved)");
      }
      model.ClearFeatureTracks();
    }
    if (result.outcome != Outcome::kDone) {
      PrintProjectLine(i, count, BatchOutcomeWord(result.outcome), result.path,
                       ": " + result.reason);
    }
    summary.projects.push_back(std::move(result));
  }
  std::printf("%s\n", BatchSummaryLine(summary).c_str());
  std::fflush(stdout);
  return summary;
}

const char* BatchOutcomeWord(BatchProjectResult::Outcome outcome) {
  switch (outcome) {
    case BatchProjectResult::Outcome::kDone:
      return "done";
    case BatchProjectResult::Outcome::kSkipped:
      return "skipped";
    case BatchProjectResult::Outcome::kFailed:
      return "failed";
    case BatchProjectResult::Outcome::kFocalOpen:
      return "focal not determined";
  }
  return "failed";
}

BatchTrackingManger* BatchRunner() { return batch_runner; }

void CreateBatchRunner() {
  if (batch_runner == nullptr) batch_runner = new BatchTrackingManger();
}

}  // namespace SysManger
