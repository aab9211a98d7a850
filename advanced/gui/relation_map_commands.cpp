// Relation-map and Match&Merge commands: file choice, dialog, run and messages.
#include "advanced/gui/relation_map_commands.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "advanced/gui/track_merge_dialog.h"
#include "advanced/video_relation_manager.h"
#include "base/prompts.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "model/track_linker.h"

namespace tirn {

namespace {

// Asks the user first, then works through the process-wide relation manager, or through a
// temporary one when none is set. Cancelling ends either command without a message. A map command
// checks its tracks between the file choice and the drawing, and shows a failure in a message box.
// The merge command returns whether the merge ran.
const char kRelationMapImageFilter[] =
    "Tiff Image Files(*.PNG; *.TIF; *.TIFF; *.GIF)|*.PNG;*.TIF;*.TIFF;*.GIF|JPEG Files(*.JPEG; "
    "*.JPG; *.JPE)|*.JPEG;*.JPG;*.JPE|BMP Files(*.BMP;*.DIB)|*.bmp;*.dib|All Files(*.*)|*.*||";
const int kRelationMapNeighbours = 5;

void ShowProblem(const std::string& text) {
  PromptService().ShowMessage(text, "TIRN", PromptButtons::kOk);
}

}  // namespace

void RunRelationMapCommand(int command_id) {
  FileRequest request;
  request.save = true;
  request.filter = kRelationMapImageFilter;
  request.title = "Relation Map";
  const std::optional<FileAnswer> answer = PromptService().ChooseFile(request);
  if (!answer) return;
  CameraMotion* model = GlobalModel();
  if (!model) return;
  // The sequential map skips this check. For the others the linker is tested before its tracks are
  // read, so a project without one gets a message.
  if (command_id != kIdSequentialMatchingMap) {
    const std::string problem = model->linker
                                    ? DescribeMissingDescriptors(model->linker->selected_tracks, 2)
                                    : std::string("the project has no tracks.");
    if (!problem.empty()) {
      ShowProblem("The map needs tracks with feature descriptors: " + problem);
      return;
    }
  }
  // The process's manager keeps the map; without one a manager of this call draws it.
  CVideoRelationManager local;
  // Both arms are objects of the same type, so the reference binds to the chosen manager itself
  // and nothing is copied.
  CVideoRelationManager& manager = VideoRelationManager() ? *VideoRelationManager() : local;
  bool written = false;
  switch (command_id) {
    case kIdSequentialMatchingMap:
      written = manager.BuildSequentialMatchingMap(answer->path);
      break;
    case kIdFullMatchingMap:
      written = manager.BuildFullMatchingMap(answer->path, kRelationMapNeighbours);
      break;
    case kIdSubSeqMatchingMap:
      written = manager.BuildSubSequenceMatchingMap(answer->path, kRelationMapNeighbours);
      break;
    // An unknown id returns instead of breaking out, because written is still false and would be
    // reported as a failed write.
    default:
      return;
  }
  if (!written) ShowProblem("The map picture could not be written to " + answer->path + ".");
}

bool RunMatchAndMergeCommand() {
  CTrackMergeDialog dialog;
  if (dialog.DoModal() != kIdOk) return false;
  CVideoRelationManager local;
  CVideoRelationManager& manager = VideoRelationManager() ? *VideoRelationManager() : local;
  // The clock starts after the dialog has closed, so the time spent on the settings is not
  // counted.
  const auto start = std::chrono::steady_clock::now();
  // The manager shows the reason itself when the project cannot be merged.
  const MatchAndMergeReport report = manager.MatchAndMerge(dialog.Options());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("track joining time:%fseconds\n", seconds);
  return report.ran;
}

}  // namespace tirn
