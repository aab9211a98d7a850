// The main frame's command table: bar toggles, play commands, tool commands, customisation and
// the project load that opening a document reaches.
#include <QApplication>
#include <QKeyEvent>
#include <QStatusBar>
#include <QToolBar>
#include <cstdio>

#include "app/customize_dialog.h"
#include "app/explorer_bars.h"
#include "app/inspector_sheet.h"
#include "app/main_frame.h"
#include "app/output_bar.h"
#include "app/process_run_summary.h"
#include "app/tirn_app.h"
#include "app/tirn_doc.h"
#include "base/timing.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "platform/private_messages.h"
#include "platform/resource_ids.h"
#include "views/command_tree_wnd.h"
#include "views/time_line_ctrl.h"
#include "views/time_line_bar.h"
#include "views/tirn_view.h"
#include "views/track_graph_bar.h"
#include "views/view_tool_bar.h"

void CMainFrame::MapCommands() {
  for (int id : {tirn::kIdBarTimeLine, tirn::kIdBarGraph, tirn::kIdBarOutput, tirn::kIdBarProject,
                 tirn::kIdBarProperty, tirn::kIdBarObjectTools, tirn::kIdViewStandardToolBar,
                 tirn::kIdViewStatusBar}) {
    MapBarToggle(id);
  }
  OnCommand(tirn::kIdCustomize, [this] { OnCustomize(); });
  MapPlayCommands();
  MapProjectCommands();
  MapAdvancedCommands();
  MapSettingsCommands();
  MapTrackCommands();
  MapDeveloperCommands();
  OnCommandRange(ToolManagerNS::kFirstToolCommand, ToolManagerNS::kLastToolCommand,
                 [this](int id) { OnToolCommand(id); });
  OnUpdateCommandUiRange(ToolManagerNS::kFirstToolCommand, ToolManagerNS::kLastToolCommand,
                         [this](tirn::CommandUi& ui) { OnUpdateToolCommand(ui); });
  // Only an update handler, which leaves the item as it is.
  OnUpdateCommandUi(105, [](tirn::CommandUi&) {});
}

QWidget* CMainFrame::BarOfToggle(int id) const {
  switch (id) {
    case tirn::kIdBarTimeLine:
      return time_line_bar_;
    case tirn::kIdBarGraph:
      return graph_bar_;
    case tirn::kIdBarOutput:
      return output_bar_;
    case tirn::kIdBarProject:
      return project_bar_;
    case tirn::kIdBarProperty:
      return property_bar_;
    case tirn::kIdBarObjectTools:
      return object_bar_;
    case tirn::kIdViewStandardToolBar:
      return standard_bar_;
    case tirn::kIdViewStatusBar:
      // Only an existing status bar: asking QMainWindow for it would create one.
      return findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly);
    default:
      return nullptr;
  }
}

void CMainFrame::MapBarToggle(int id) {
  OnCommand(id, [this, id] { ToggleBar(BarOfToggle(id)); });
  OnUpdateCommandUi(id, [this, id](tirn::CommandUi& ui) { ui.SetCheck(IsBarShown(BarOfToggle(id))); });
}

void CMainFrame::MapPlayCommands() {
  // Each command does nothing without a play control.
  auto on_play = [this](int id, void (*action)(CPlayControl&)) {
    OnCommand(id, [this, action] {
      if (CPlayControl* play = app_->GetPlayControl()) action(*play);
    });
  };
  on_play(tirn::kIdGotoStart, [](CPlayControl& p) { p.SetCurrentFrame(0); });
  on_play(tirn::kIdGotoEnd, [](CPlayControl& p) { p.SetCurrentFrame(p.GetFrameCount() - 1); });
  on_play(tirn::kIdStepForward, [](CPlayControl& p) { p.StepForward(1); });
  on_play(tirn::kIdStepBackward, [](CPlayControl& p) { p.StepBackward(1); });
  on_play(tirn::kIdStop, [](CPlayControl& p) { p.Stop(); });
  on_play(tirn::kIdPlayForwards, [](CPlayControl& p) { p.PlayForward(); });
  on_play(tirn::kIdPlayBackwards, [](CPlayControl& p) { p.PlayBackward(); });
  on_play(tirn::kIdPlayOnce, [](CPlayControl& p) { p.SetPlayOnce(); });
  on_play(tirn::kIdPlayLoop, [](CPlayControl& p) { p.SetPlayLoop(); });
  on_play(tirn::kIdPlayAutoReverse, [](CPlayControl& p) { p.SetPlayAutoReverse(); });
  const std::pair<int, int> modes[] = {{tirn::kIdPlayOnce, CPlayControl::kOnce},
                                       {tirn::kIdPlayLoop, CPlayControl::kLoop},
                                       {tirn::kIdPlayAutoReverse, CPlayControl::kAutoReverse}};
  for (const auto& [id, mode] : modes) {
    OnUpdateCommandUi(id, [this, mode = mode](tirn::CommandUi& ui) {
      const CPlayControl* play = app_->GetPlayControl();
      ui.SetCheck(play != nullptr && play->GetLoopMode() == mode);
    });
  }
}

bool CMainFrame::StepsFramesFromFocus() const {
  // Keys a bar's own widget left alone (a tree at its last item, say) stay with that bar.
  const QWidget* focus = QApplication::focusWidget();
  if (focus == nullptr || focus == this || focus == view_) return true;
  for (const QWidget* bar : {static_cast<const QWidget*>(view_tool_bar_),
                             static_cast<const QWidget*>(time_line_bar_)}) {
    if (bar != nullptr && (focus == bar || bar->isAncestorOf(focus))) return true;
  }
  return false;
}

void CMainFrame::keyPressEvent(QKeyEvent* event) {
  if (CTirnView::IsFrameStepKey(*event) && StepsFramesFromFocus()) {
    switch (event->key()) {
      case Qt::Key_Left:
        Execute(tirn::kIdStepBackward);
        break;
      case Qt::Key_Right:
        Execute(tirn::kIdStepForward);
        break;
      case Qt::Key_Home:
        Execute(tirn::kIdGotoStart);
        break;
      default:
        Execute(tirn::kIdGotoEnd);
        break;
    }
    event->accept();
    return;
  }
  tirn::FrameWindow::keyPressEvent(event);
}

void CMainFrame::StartOutputTimer(std::function<void()> tick) {
  output_tick_ = std::move(tick);
  output_timers_.Set(kOutputTimerId, kOutputTimerMs);
}

void CMainFrame::StopOutputTimer() {
  output_timers_.Kill(kOutputTimerId);
  output_tick_ = nullptr;
}

void CMainFrame::OnOutputTimer(int id) {
  if (id != kOutputTimerId || !output_tick_) return;
  // Copied: the tick may stop the timer, which clears the stored one while it runs.
  const std::function<void()> tick = output_tick_;
  tick();
}

void CMainFrame::OnCustomize() {
  tirn::CustomizeDialog dialog(*this);
  dialog.DoModal();
}

bool CMainFrame::LoadProject(const std::string& path, bool load_descriptors) {
  CameraMotion* model = tirn::GlobalModel();
  if (model == nullptr) return false;
  const double started = tirn::WallClockSeconds();
  if (!model->LoadProject(path, load_descriptors)) {
    // The last run's end text is about a project no longer shown as it was.
    statusBar()->clearMessage();
    return false;
  }
  std::printf("Load project time:%f\n", tirn::WallClockSeconds() - started);
  const double ui_started = tirn::WallClockSeconds();
  setWindowTitle(QString::fromStdString(path));
  TakeProjectAsSaved();
  SyncPlayRange();
  UpdateProjectTree(kTreeProject);
  // The scene is placed from the loaded cameras and points, whichever way the project was
  // opened (menu, command line or a dropped file).
  if (view_ != nullptr) view_->ResetSceneView();
  // In the place of the last run's end text, which spoke of the project before.
  statusBar()->showMessage(QString::fromStdString(tirn::LoadedText(*model, path)));
  std::printf("Update UI time:%f\n", tirn::WallClockSeconds() - ui_started);
  return true;
}

void CMainFrame::UpdateProjectTree(int flags) {
  struct Choice {
    int flag;
    uint32_t message;
    uintptr_t wparam;
  };
  static const Choice kChoices[] = {{kTreeProject, tirn::kMsgProjectItem, 2},
                                    {kTreeSequence, tirn::kMsgSequenceItem, 2},
                                    {kTreeAutoTracks, tirn::kMsgAutoTrackItem, 2},
                                    {kTreeTrackRefresh, tirn::kMsgAutoTrackItem, 3},
                                    {kTreeCamera, tirn::kMsgCameraItem, 2}};
  for (const Choice& choice : kChoices) {
    if ((flags & choice.flag) == 0) continue;
    if (project_bar_) tirn::SendPrivateMessage(project_bar_->GetTreeWnd(), choice.message, choice.wparam, 0);
    if (time_line_bar_) {
      tirn::SendPrivateMessage(time_line_bar_->tree(), choice.message, choice.wparam, 0);
    }
    return;
  }
}

void CMainFrame::RefreshModelViews() {
  if (property_bar_ != nullptr) {
    if (auto* page = dynamic_cast<tirn::InspectorPage*>(property_bar_->sheet()->GetActivePage())) {
      page->Refresh();
    }
  }
  // The graph's curves and its value axis follow the model only when painted.
  if (CGraphCtrl* ruler = GetGraphRuler()) ruler->update();
  if (CTimeLineCtrl* time_line = GetTimeLineCtrl()) time_line->update();
  // The view draws now: a repaint request may wait while its last picture goes on screen.
  if (view_ != nullptr) view_->Render();
}
