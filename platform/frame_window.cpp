// The framework's main frame window.
#include "platform/frame_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLayout>
#include <QMimeData>
#include <QStatusBar>
#include <QUrl>

#include "platform/win_app.h"

namespace tirn {

namespace {
// Tool-bar buttons follow their update handlers this often while the window is idle.
constexpr int kIdleUpdateMs = 200;
}  // namespace

FrameWindow::FrameWindow(WinApp* app, const ResourceSet& resources, QWidget* parent)
    : QMainWindow(parent), app_(app), commands_(*this, resources) {
  idle_update_.setInterval(kIdleUpdateMs);
  connect(&idle_update_, &QTimer::timeout, this, [this] { commands_.UpdateToolBars(); });
  idle_update_.start();
}

FrameWindow::~FrameWindow() {
  if (app_ && app_->main_window() == this) app_->SetMainWindow(nullptr);
}

bool FrameWindow::OnCmdMsg(int id, CommandCall call, CommandUi* ui) {
  if (active_view_ && active_view_->OnCmdMsg(id, call, ui)) return true;
  if (DispatchOwn(id, call, ui)) return true;
  return app_ != nullptr && app_->OnCmdMsg(id, call, ui);
}

bool FrameWindow::Execute(int id) {
  const bool ran = ExecuteCommand(*this, id);
  commands_.UpdateToolBars();
  return ran;
}

CommandUi FrameWindow::Query(int id) { return QueryCommandUi(*this, id); }

void FrameWindow::ToggleBar(QWidget* bar) {
  if (bar == nullptr) return;
  // The bar's own shown state, as its tick reads it: a bar behind a tab or in a window not on
  // screen is still shown.
  const bool show = bar->isHidden();
  if (auto* dock = qobject_cast<QDockWidget*>(bar)) {
    dock->setVisible(show);
    if (show) dock->raise();  // a tabbed bar comes to the front
  } else {
    bar->setVisible(show);
  }
  RecalcLayout();
}

void FrameWindow::RecalcLayout() {
  if (layout()) layout()->activate();
}

void FrameWindow::closeEvent(QCloseEvent* event) {
  if (app_ && !app_->CanCloseFrame(*this)) {
    event->ignore();
    return;
  }
  if (app_) app_->OnMainWindowClosing(*this);
  QMainWindow::closeEvent(event);
  if (event->isAccepted() && app_ && app_->main_window() == this) QCoreApplication::quit();
}

void FrameWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void FrameWindow::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  event->acceptProposedAction();
  activateWindow();
  for (const QUrl& url : urls) {
    if (url.isLocalFile() && app_) app_->OpenDocumentFile(url.toLocalFile().toStdString());
  }
}

void ShowStatusMessage(const std::string& text) {
  WinApp* app = WinApp::Current();
  FrameWindow* frame = app != nullptr ? app->main_window() : nullptr;
  if (frame != nullptr) frame->statusBar()->showMessage(QString::fromStdString(text));
}

}  // namespace tirn
