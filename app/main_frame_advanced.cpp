// The main frame's advanced-tool commands: video stabilisation and the warp of the first frame
// into every frame's view.
#include <optional>
#include <string>

#include "advanced/frame_rotation_warp.h"
#include "advanced/gui/video_stabilization_dialog.h"
#include "app/main_frame.h"
#include "base/prompts.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "platform/resource_ids.h"
#include "platform/win_app.h"

namespace {

constexpr char kPictureFilter[] =
    "Tiff Image Files(*.PNG; *.TIF; *.TIFF; *.GIF)|*.PNG;*.TIF;*.TIFF;*.GIF|JPEG Files(*.JPEG; "
    "*.JPG; *.JPE)|*.JPEG;*.JPG;*.JPE|BMP Files(*.BMP;*.DIB)|*.bmp;*.dib|All Files(*.*)|*.*||";
constexpr char kWarpInitialImageTitle[] = "指定初始图像";

}  // namespace

void CMainFrame::MapAdvancedCommands() {
  OnCommand(tirn::kIdVideoStabilization, [this] { OnVideoStabilization(); });
  OnCommand(tirn::kIdWarpInitialImage, [this] { OnWarpInitialImage(); });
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
  request.filter = kPictureFilter;
  request.title = kWarpInitialImageTitle;
  const std::optional<tirn::FileAnswer> chosen = tirn::PromptService().ChooseFile(request);
  if (!chosen) return;
  const tirn::PictureSequenceReport report = warper->WarpInitialImage(*model, chosen->path);
  if (!report.Succeeded()) {
    tirn::PromptService().ShowMessage(report.Summary(), tirn::ApplicationTitle(),
                                      tirn::PromptButtons::kOk);
  }
}
