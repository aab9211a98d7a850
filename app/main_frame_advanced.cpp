// The main frame's advanced-tool commands: video stabilisation and the warp of the first frame
// into every frame's view.
#include <optional>
#include <string>

#include "advanced/frame_rotation_warp.h"
#include "advanced/gui/video_stabilization_dialog.h"
#include "app/main_frame.h"
#include "app/output_dialogs.h"
#include "base/prompts.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "platform/resource_ids.h"
#include "platform/win_app.h"

namespace {

constexpr char kWarpInitialImageTitle[] = "指定初始图像";

}  // namespace

// The warp of the first frame is a developer command: its row in the developer table maps it.
void CMainFrame::MapAdvancedCommands() {
  OnCommand(tirn::kIdVideoStabilization, [this] { OnVideoStabilization(); });
}

void CMainFrame::OnVideoStabilization() {
  CVideoStabilizationDialog dialog(this);
  dialog.DoModal();
}

void CMainFrame::OnWarpInitialImage() {
  const CameraMotion* model = tirn::GlobalModel();
  const FrameRotationWarper* warper = tirn::GlobalFrameRotationWarper();
  if (model == nullptr || warper == nullptr) return;
  tirn::FileRequest request;
  request.save = true;
  request.filter = kOutputImageFilter;
  request.title = kWarpInitialImageTitle;
  const std::optional<tirn::FileAnswer> chosen = tirn::PromptService().ChooseFile(request);
  if (!chosen) return;
  const tirn::PictureSequenceReport report = warper->WarpInitialImage(*model, chosen->path);
  if (!report.Succeeded()) {
    tirn::PromptService().ShowMessage(report.Summary(), tirn::ApplicationTitle(),
                                      tirn::PromptButtons::kOk);
  }
}
