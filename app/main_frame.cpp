// The main frame's window creation: view, menus, tool bars, status bar and docking bars.
#include "app/main_frame.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>

#include "app/explorer_bars.h"
#include "app/inspector_sheet.h"
#include "app/output_bar.h"
#include "app/test_style.h"
#include "app/tirn_app.h"
#include "app/tirn_resources.h"
#include "export/avi_movie_writer.h"
#include "platform/resource_ids.h"
#include "platform/string_table.h"
#include "views/command_tree_wnd.h"
#include "views/time_line_bar.h"
#include "views/time_line_ctrl.h"
#include "views/tirn_view.h"
#include "views/track_graph_bar.h"
#include "views/view_tool_bar.h"

namespace {

// Standard glyphs for the buttons of the "Standard" tool bar.
void SetStandardIcons(QToolBar* bar, QStyle* style) {
  // Buttons are matched by command id, not by position, so the order of the tool bar resource does
  // not matter. The other actions keep the look they have.
  for (QAction* action : bar->actions()) {
    switch (tirn::CommandWidgets::CommandId(action)) {
      case tirn::kIdImportSequence:
        action->setIcon(style->standardIcon(QStyle::SP_FileDialogNewFolder));
        break;
      case tirn::kIdLoadProject:
        action->setIcon(style->standardIcon(QStyle::SP_DialogOpenButton));
        break;
      case tirn::kIdSaveProject:
        action->setIcon(style->standardIcon(QStyle::SP_DialogSaveButton));
        break;
      default:
        break;
    }
  }
}

}  // namespace

// The frame becomes the play control's host before its bars exist. Until OnCreate has made them,
// the host getters answer null, so their callers must expect that.
CMainFrame::CMainFrame(CTirnApp* app)
    : tirn::FrameWindow(app, tirn::TirnResources()),
      app_(app),
      output_timers_([this](int id) { OnOutputTimer(id); }) {
  setObjectName(QStringLiteral("MainFrame"));
  app_->GetPlayControl()->SetHost(this);
  MapCommands();
}

CMainFrame::~CMainFrame() {
  // An output still running: its movie is finished by the writer, the cursor comes back here.
  if (output_wait_cursor_) QApplication::restoreOverrideCursor();
  // Another host may have taken over since, and it must not be disconnected. Without this the play
  // control would keep a pointer to a destroyed frame. It also means that the application object
  // must outlive the frame.
  if (app_->GetPlayControl()->GetHost() == this) app_->GetPlayControl()->SetHost(nullptr);
}

// The order matters. ConnectExplorer, OnInitialUpdate and DockBars use the bars without testing
// them, so both creation steps must have succeeded first. A false return leaves the frame partly
// built, with its view already in place.
bool CMainFrame::OnCreate() {
  // The view is the frame's client, created before the frame's own bars.
  view_ = new CTirnView(app_->GetPlayControl(), this);
  view_->setObjectName(QStringLiteral("TirnView"));
  setCentralWidget(view_);
  SetActiveView(view_);

  // The application takes ownership of the style. The cast keeps a style of this type that is
  // already set from being replaced.
  if (!dynamic_cast<CTestStyle*>(QApplication::style())) QApplication::setStyle(new CTestStyle);

  // Registered before the menu bar is filled, so the handler is known by the time the Toolbars
  // submenu is built.
  commands().SetPlaceholder(tirn::kIdToolbarsPlaceholder,
                            [this](QMenu* menu) { FillToolbarsMenu(menu); });
  commands().FillMenuBar(menuBar(), tirn::kMenuMain);
  // Needs the filled menu bar, since the developer menu is placed relative to its last entry.
  if (app_->developer_menu()) AddDeveloperMenu();
  if (!CreateToolBars()) return false;
  CreateStatusBar();
  if (!CreateDockingBars()) return false;
  ConnectExplorer();
  // The view is handed the trees of the project bar and the time line bar, which is why it is
  // initialised only after the docking bars are made.
  view_->OnInitialUpdate({project_bar_->GetTreeWnd(), time_line_bar_->tree()});
  view_->SetContextMenuFactory(
      [this](int menu_id, QWidget* parent) { return commands().CreatePopupMenu(menu_id, 0, parent); });
  property_bar_->SetMinSize(QSize(100, 0));
  standard_bar_->setWindowTitle(tirn::LoadResQString(tirn::kIdsStandardToolBar));
  DockBars();
  commands().InstallAccelerators(this, tirn::kAcceleratorsMain);
  UpdateToolBarsNow();
  return true;
}

bool CMainFrame::CreateToolBars() {
  standard_bar_ = new QToolBar(this);
  standard_bar_->setObjectName(QStringLiteral("Standard"));
  commands().FillToolBar(standard_bar_, tirn::kToolBarStandard);
  SetStandardIcons(standard_bar_, style());

  // The hidden play-mode bar: its buttons open from the "PlayOpt" drop-down of "Standard".
  play_mode_bar_ = new QToolBar(this);
  // This bar is never docked by DockBars. It serves as the source of the command ids and texts
  // copied into the drop-down below, so it has to be filled first.
  play_mode_bar_->setObjectName(QStringLiteral("PlayMode"));
  commands().FillToolBar(play_mode_bar_, tirn::kToolBarPlayMode);
  play_mode_bar_->hide();

  object_bar_ = new QToolBar(QStringLiteral("3D View"), this);
  object_bar_->setObjectName(QStringLiteral("ObjectTools"));
  object_bar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  commands().FillToolBar(object_bar_, tirn::kToolBarObjects);

  // Button 2106 of "Standard" gives its place to the drop-down.
  QAction* placeholder = commands().FindMenuAction(standard_bar_, tirn::kIdPlayModePlaceholder);
  // Without the placeholder there is no place for the drop-down, so creation stops here and
  // OnCreate fails too.
  if (placeholder == nullptr) return false;
  auto* drop_down = new QToolButton(standard_bar_);
  drop_down->setObjectName(QStringLiteral("PlayOpt"));
  drop_down->setText(QStringLiteral("PlayOpt"));
  // InstantPopup opens the menu on the press itself, as the button has no action of its own.
  drop_down->setPopupMode(QToolButton::InstantPopup);
  auto* modes = new QMenu(drop_down);
  std::vector<tirn::MenuItem> items;
  for (QAction* action : play_mode_bar_->actions()) {
    // Only the id and the text are copied. The menu entries therefore issue the same commands as
    // the buttons of the hidden bar.
    items.push_back(tirn::MenuItem::Command(tirn::CommandWidgets::CommandId(action),
                                            action->text().toStdString()));
  }
  commands().FillMenu(modes, items);
  drop_down->setMenu(modes);
  // The placeholder marks the position, so the drop-down goes in before it and only then is the
  // placeholder taken out.
  standard_bar_->insertWidget(placeholder, drop_down);
  standard_bar_->removeAction(placeholder);
  return true;
}

void CMainFrame::CreateStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName(QStringLiteral("StatusBar"));
  // Shown without a timeout, so the text stays until another message replaces it or it is cleared.
  bar->showMessage(tirn::LoadResQString(tirn::kIdsIdleMessage));
  const int ids[3] = {tirn::kIdsIndicatorCaps, tirn::kIdsIndicatorNum, tirn::kIdsIndicatorScroll};
  for (int i = 0; i < 3; ++i) {
    indicators_[i] = new QLabel(tirn::LoadResQString(ids[i]), bar);
    indicators_[i]->setEnabled(false);
    // Permanent widgets sit at the right end, where temporary messages do not cover them.
    bar->addPermanentWidget(indicators_[i]);
  }
}

// Only makes the bars, with the frame as their parent. DockBars gives them their places later.
bool CMainFrame::CreateDockingBars() {
  view_tool_bar_ = new CViewToolBar(app_->GetPlayControl(), tirn::TirnResources(), this);
  output_bar_ = new COutputBar(this);
  time_line_bar_ = new CTimeLineBar(app_->GetPlayControl(), tirn::TirnResources(), this);
  graph_bar_ = new CTrackGraphBar(this);
  project_bar_ = new CCommandBar(app_->GetPlayControl(), tirn::TirnResources(), this);
  property_bar_ = new CPropertyBar(this);
  return view_tool_bar_ && output_bar_ && time_line_bar_ && graph_bar_ && project_bar_ &&
         property_bar_;
}

void CMainFrame::ConnectExplorer() {
  // The graph bar is made without the play control, so its ruler receives it here.
  graph_bar_->ruler()->SetPlayControl(app_->GetPlayControl());
  // The explorer's item messages also reach the inspector.
  project_bar_->GetTreeWnd()->AddListener(property_bar_->sheet());
  // The parameter `commands` hides the frame's own commands(). A menu opened from a tree is thus
  // built with the command set the tree passes in, whereas the view's menus use the frame's.
  const auto menus = [this](int menu_id, tirn::CommandWidgets* commands, QWidget* parent) {
    return app_->CreateContextMenu(menu_id, commands, parent);
  };
  project_bar_->GetTreeWnd()->SetContextMenuFactory(menus);
  time_line_bar_->tree()->SetContextMenuFactory(menus);
}

// Qt arranges docks relative to those already added, so the calls depend on their order. The time
// line bar must be in the bottom area before the view tool bar is stacked with it and before the
// graph and output bars become tabs on it.
void CMainFrame::DockBars() {
  setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowTabbedDocks |
                 QMainWindow::AllowNestedDocks);
  // The side bars run the full height; the bottom bars sit between them.
  setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
  setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
  addToolBar(Qt::TopToolBarArea, standard_bar_);
  addToolBar(Qt::TopToolBarArea, object_bar_);
  addDockWidget(Qt::BottomDockWidgetArea, time_line_bar_);
  addDockWidget(Qt::LeftDockWidgetArea, project_bar_);
  addDockWidget(Qt::RightDockWidgetArea, property_bar_);
  addDockWidget(Qt::BottomDockWidgetArea, view_tool_bar_, Qt::Vertical);
  tabifyDockWidget(time_line_bar_, graph_bar_);
  tabifyDockWidget(time_line_bar_, output_bar_);
  // Adding the tabs does not settle which one is in front, so the time line is chosen explicitly.
  time_line_bar_->raise();
  // The sizes are wishes in pixels. Qt scales them to the space there is and respects each dock's
  // minimum and maximum.
  resizeDocks({time_line_bar_, view_tool_bar_}, {150, 30}, Qt::Vertical);
  // The Property bar starts as wide as its widest page needs in the running font.
  resizeDocks({project_bar_, property_bar_}, {200, property_bar_->sizeHint().width()},
              Qt::Horizontal);
  RecalcLayout();
}

void CMainFrame::AddDeveloperMenu() {
  QMenu* developer = commands().CreatePopupMenu(tirn::kMenuDeveloper, 0, menuBar());
  // No such menu in the resources means that the menu bar simply stays as it is.
  if (developer == nullptr) return;
  developer->setObjectName(QStringLiteral("DeveloperMenu"));
  // Before "Help", which stays last.
  const QList<QAction*> menus = menuBar()->actions();
  // For an empty menu bar this is null, and insertMenu then appends the menu at the end.
  QAction* help = menus.isEmpty() ? nullptr : menus.back();
  menuBar()->insertMenu(help, developer);
}

// QMainWindow calls this for a right click on a dock or tool bar. The override replaces Qt's
// automatic list of bars with the menu from the resources.
QMenu* CMainFrame::createPopupMenu() {
  return commands().CreatePopupMenu(tirn::kMenuToolBarContext, 0, this);
}

// Swaps the placeholder's content for the bar toggles of the context menu. If that resource is
// missing or empty the menu keeps what it had.
void CMainFrame::FillToolbarsMenu(QMenu* menu) {
  const tirn::MenuResource* context = tirn::TirnResources().FindMenu(tirn::kMenuToolBarContext);
  if (context == nullptr || context->items.empty()) return;
  // actions() returns a copy of the list, so entries can be removed while looping.
  for (QAction* action : menu->actions()) {
    menu->removeAction(action);
    // Actions owned by someone else are only taken out of the menu. Its own are deleted once
    // control is back in the event loop, in case one is still in use.
    if (action->parent() == menu) action->deleteLater();
  }
  // The resource's first entry is the popup itself, and its items are what belongs in this menu.
  commands().FillMenu(menu, context->items.front().items);
}

// isHidden reflects whether the bar itself was hidden. isVisible would also be false for an open
// bar while the frame is not on screen.
bool CMainFrame::IsBarShown(const QWidget* bar) { return bar != nullptr && !bar->isHidden(); }

CTimeLineCtrl* CMainFrame::GetTimeLineCtrl() {
  return time_line_bar_ ? time_line_bar_->time_line() : nullptr;
}

CGraphCtrl* CMainFrame::GetGraphRuler() { return graph_bar_ ? graph_bar_->ruler() : nullptr; }

QObject* CMainFrame::GetInspectorSheet() {
  return property_bar_ ? property_bar_->sheet() : nullptr;
}

CViewToolBar* CMainFrame::GetViewToolBar() { return view_tool_bar_; }

tirn::TimerWindow* CMainFrame::GetActiveTimerView() {
  // The cast gives null both when no view is active and when the active one is not a TimerWindow.
  return dynamic_cast<tirn::TimerWindow*>(GetActiveView());
}
