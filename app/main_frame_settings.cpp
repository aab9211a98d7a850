// The main frame's preferences and view-size commands.
#include <QApplication>
#include <QLayout>

#include "app/main_frame.h"
#include "app/output_dialogs.h"
#include "app/preference_sheet.h"
#include "model/camera_motion.h"
#include "model/general_parameter.h"
#include "model/global_model.h"
#include "model/startup.h"
#include "platform/resource_ids.h"
#include "views/tirn_view.h"

namespace {

// The view size Set View Size applies when its dialog is cancelled.
constexpr int kDefaultViewWidth = 640;
constexpr int kDefaultViewHeight = 480;
// Rounds of resizing until the view has its size: a window manager or a bar's minimum size may
// give the window a little more or less than it was asked for.
constexpr int kViewSizeRounds = 3;

struct HideSettings {
  int bad = 0;
  int good = 0;
  bool operator==(const HideSettings&) const = default;
};

HideSettings ReadHideSettings() {
  HideSettings hide;
  if (const GeneralParameter* params = tirn::GlobalParameters()) {
    params->GetInt("Hide Bad Track", hide.bad);
    params->GetInt("Hide Good Track", hide.good);
  }
  return hide;
}

}  // namespace

void CMainFrame::MapSettingsCommands() {
  OnCommand(tirn::kIdPreference, [this] { OnPreference(); });
  OnCommand(tirn::kIdOriginalSize, [this] { OnOriginalSize(); });
  OnCommand(tirn::kIdHalfSize, [this] { OnHalfSize(); });
}

void CMainFrame::OnPreference() {
  const HideSettings before = ReadHideSettings();
  {
    CTirnTreePropSheet sheet(CTirnTreePropSheet::kIdsCaption, this);
    if (sheet.DoModal() == tirn::kIdOk) {
      if (GeneralParameter* params = tirn::GlobalParameters()) params->Save(params->FilePath());
    }
  }
  // Also after Cancel: "Adjust" may have rescaled the scene while the sheet was open.
  if (view_) view_->ApplyViewSettings();
  if (!(ReadHideSettings() == before)) UpdateProjectTree(kTreeAutoTracks);
}

void CMainFrame::SetViewClientSize(int width, int height) {
  if (view_ == nullptr) return;
  if (isMaximized() || isFullScreen()) showNormal();
  const QSize wanted(width, height);
  for (int round = 0; round < kViewSizeRounds && view_->size() != wanted; ++round) {
    // The frame's bars keep their sizes: the window changes by what the view lacks.
    resize(size() + wanted - view_->size());
    if (layout()) layout()->activate();
  }
}

void CMainFrame::OnOriginalSize() {
  const CameraMotion* model = tirn::GlobalModel();
  // Without a sequence there is no picture size to take.
  if (model == nullptr || model->image_width <= 0 || model->image_height <= 0) return;
  SetViewClientSize(model->image_width, model->image_height);
}

void CMainFrame::OnHalfSize() {
  const CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr || model->image_width <= 1 || model->image_height <= 1) return;
  SetViewClientSize(model->image_width / 2, model->image_height / 2);
}

void CMainFrame::OnSetViewSize() {
  CSetViewSizeDialog dialog(this);
  if (dialog.DoModal() == tirn::kIdOk) {
    SetViewClientSize(dialog.width, dialog.height);
  } else {
    SetViewClientSize(kDefaultViewWidth, kDefaultViewHeight);
  }
}
