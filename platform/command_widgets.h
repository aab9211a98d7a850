// Qt menus, tool bars and keyboard shortcuts built from the resource set, each item bound to a
// command id that runs and updates through a command target.
#pragma once

#include <QAction>
#include <QList>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QToolBar>
#include <functional>
#include <map>
#include <vector>

#include "platform/command_target.h"
#include "platform/resources.h"

namespace tirn {

class CommandWidgets {
 public:
  // `root` routes every command of the built items (the main frame); both must outlive the items.
  CommandWidgets(CommandTarget& root, const ResourceSet& resources);

  // The pop-ups of the menu resource as the menus of the bar.
  void FillMenuBar(QMenuBar* bar, int menu_id);
  // The entries of a pop-up; a nested pop-up becomes a sub-menu. Update handlers run each time
  // the menu is about to show.
  void FillMenu(QMenu* menu, const std::vector<MenuItem>& items);
  // A context menu holding sub-menu `sub_index` of the menu resource; null when there is none.
  QMenu* CreatePopupMenu(int menu_id, int sub_index, QWidget* parent);
  // The buttons of the tool-bar resource; separators stay separators.
  void FillToolBar(QToolBar* bar, int tool_bar_id);
  // One window-wide shortcut per entry of the accelerator table.
  void InstallAccelerators(QWidget* window, int table_id);

  // A pop-up that holds the placeholder id is handed to fill() before it shows; fill() replaces
  // its entries (as the "Toolbars" sub-menu takes the tool-bar context menu's items).
  void SetPlaceholder(int id, std::function<void(QMenu*)> fill);

  // Runs the update handlers for these actions and applies what they set.
  void UpdateActions(const QList<QAction*>& actions);
  // Updates the buttons of every tool bar filled so far (the frame calls it when idle).
  void UpdateToolBars();

  // The command id of an action built here, -1 for others.
  static int CommandId(const QAction* action);
  // The action of a built menu or tool bar for an id, null when there is none (first found).
  QAction* FindMenuAction(QWidget* menu_or_bar, int id) const;

  const ResourceSet& resources() const { return resources_; }

 private:
  QAction* MakeAction(int id, const QString& text, QObject* parent);
  void PrepareMenu(QMenu* menu);

  CommandTarget& root_;
  const ResourceSet& resources_;
  std::map<int, std::function<void(QMenu*)>> placeholders_;
  std::vector<QPointer<QToolBar>> tool_bars_;
};

}  // namespace tirn
