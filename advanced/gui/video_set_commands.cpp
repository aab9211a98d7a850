// Video matching and video-set commands: file choice, run and messages.
#include "advanced/gui/video_set_commands.h"

#include <optional>
#include <string>
#include <vector>

#include "advanced/video_set.h"
#include "advanced/video_shots.h"
#include "base/prompts.h"

namespace tirn {

namespace {

// Both commands follow one course: choose a list file, run the operation on an object that lives
// only for that command, then show what failed or was left out. A cancelled choice and a complete
// success both end without a message.
const char kVideoShotsFilter[] = "Video Shots Files (*.txt)|*.txt|All Files (*.*)|*.*||";

std::optional<std::string> ChooseVideoListFile() {
  FileRequest request;
  request.save = false;
  request.filter = kVideoShotsFilter;
  request.default_extension = "txt";
  const std::optional<FileAnswer> answer = PromptService().ChooseFile(request);
  if (!answer) return std::nullopt;
  return answer->path;
}

// With no lines the message is the first text alone.
void ShowLines(const std::string& first, const std::vector<std::string>& lines) {
  std::string text = first;
  for (const std::string& line : lines) text += "\n" + line;
  PromptService().ShowMessage(text, "TIRN", PromptButtons::kOk);
}

}  // namespace

void RunVideosMatchingCommand() {
  const std::optional<std::string> path = ChooseVideoListFile();
  if (!path) return;
  VideoShots shots;
  const VideoMatchingReport report = MatchVideos(shots, *path);
  // Failure is tested first because skipped pairs can accompany it; they are then listed under the
  // problem instead of as a partial success.
  if (!report.written) {
    ShowLines(report.problem + " The file was not changed.", report.skipped_pairs);
  } else if (!report.skipped_pairs.empty()) {
    ShowLines("Some pairs of videos were not matched:", report.skipped_pairs);
  }
}

void RunVideosBundleAdjustmentCommand() {
  const std::optional<std::string> path = ChooseVideoListFile();
  if (!path) return;
  VideoSet set;
  const GlobalTransformReport report = ApplyGlobalTransforms(set, *path);
  // An unread file and a reported problem both mean that no project was changed, while skipped
  // videos alone mean that the run went through.
  if (!report.read || !report.problem.empty()) {
    ShowLines(report.problem + " No project was changed.", {});
  } else if (!report.skipped.empty()) {
    ShowLines("Some videos were left as they were:", report.skipped);
  }
}

}  // namespace tirn
