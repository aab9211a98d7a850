// Menus, tool bars and shortcuts from resources, with their update handling.
#include "platform/command_widgets.h"

#include <QKeySequence>
#include <QShortcut>
#include <QVariant>

namespace tirn {

namespace {
// Builds Qt menus, tool bars and shortcuts from resource tables and connects them to a chain of
// command targets. Each action carries its command id as a property, which later lets the update
// code ask the chain for that command's state. Triggered actions and shortcuts run the command and
// then refresh the tool bars, while a menu refreshes itself just before it opens. Placeholders
// must be registered before the menu holding their id is filled. The callbacks capture this
// object, so it has to outlive the widgets it serves.
const char kCommandIdProperty[] = "tirnCommandId";
const char kPlaceholderProperty[] = "tirnPlaceholderId";
}  // namespace

CommandWidgets::CommandWidgets(CommandTarget& root, const ResourceSet& resources)
    : root_(root), resources_(resources) {}

int CommandWidgets::CommandId(const QAction* action) {
  if (action == nullptr) return -1;
  const QVariant id = action->property(kCommandIdProperty);
  // Actions without the property, such as separators and submenu titles, yield -1, which
  // UpdateActions skips.
  return id.isValid() ? id.toInt() : -1;
}

QAction* CommandWidgets::MakeAction(int id, const QString& text, QObject* parent) {
  auto* action = new QAction(text, parent);
  action->setProperty(kCommandIdProperty, id);
  // No shortcut on the action: the menu shows the label after the tab, and the keys belong to
  // the accelerator table (a key claimed twice would fire neither).
  QObject::connect(action, &QAction::triggered, action, [this, id] {
    ExecuteCommand(root_, id);
    // A command may change the state behind any button, so the bars are refreshed even when
    // ExecuteCommand declined to run it.
    UpdateToolBars();
  });
  return action;
}

void CommandWidgets::FillMenuBar(QMenuBar* bar, int menu_id) {
  const MenuResource* menu = resources_.FindMenu(menu_id);
  if (menu == nullptr) return;
  for (const MenuItem& item : menu->items) {
    if (item.is_popup()) {
      QMenu* popup = bar->addMenu(QString::fromStdString(item.text));
      FillMenu(popup, item.items);
    } else if (!item.separator) {
      bar->addAction(MakeAction(item.id, QString::fromStdString(item.text), bar));
    }
  }
}

void CommandWidgets::FillMenu(QMenu* menu, const std::vector<MenuItem>& items) {
  for (const MenuItem& item : items) {
    if (item.separator) {
      menu->addSeparator();
    } else if (item.is_popup()) {
      QMenu* sub = menu->addMenu(QString::fromStdString(item.text));
      FillMenu(sub, item.items);
    } else {
      // The mark sits on the menu, not the action, so a menu keeps one placeholder id; if its
      // items name several, the last one stays.
      if (placeholders_.count(item.id)) menu->setProperty(kPlaceholderProperty, item.id);
      menu->addAction(MakeAction(item.id, QString::fromStdString(item.text), menu));
    }
  }
  PrepareMenu(menu);
}

void CommandWidgets::PrepareMenu(QMenu* menu) {
  // Filling the same menu twice would otherwise connect the signal twice and run the placeholder's
  // function twice per opening.
  if (menu->property("tirnPrepared").toBool()) return;
  menu->setProperty("tirnPrepared", true);
  QObject::connect(menu, &QMenu::aboutToShow, menu, [this, menu] {
    const QVariant placeholder = menu->property(kPlaceholderProperty);
    if (placeholder.isValid()) {
      const auto it = placeholders_.find(placeholder.toInt());
      // The fill function runs before the action list is read, so entries it adds are updated in
      // the same opening.
      if (it != placeholders_.end()) it->second(menu);
    }
    UpdateActions(menu->actions());
  });
}

QMenu* CommandWidgets::CreatePopupMenu(int menu_id, int sub_index, QWidget* parent) {
  const MenuResource* menu = resources_.FindMenu(menu_id);
  // The index counts all items of the menu, separators included; an unknown menu or an index out
  // of range gives null.
  if (menu == nullptr || sub_index < 0 || sub_index >= static_cast<int>(menu->items.size())) {
    return nullptr;
  }
  const MenuItem& sub = menu->items[static_cast<size_t>(sub_index)];
  auto* popup = new QMenu(QString::fromStdString(sub.text), parent);
  FillMenu(popup, sub.items);
  return popup;
}

void CommandWidgets::FillToolBar(QToolBar* bar, int tool_bar_id) {
  const ToolBarResource* resource = resources_.FindToolBar(tool_bar_id);
  if (resource == nullptr) return;
  for (const ToolBarButton& button : resource->buttons) {
    // Id 0 stands for a separator in the tool-bar resource.
    if (button.id == 0) {
      bar->addSeparator();
      continue;
    }
    std::string name = button.name.empty() ? resources_.CommandName(button.id) : button.name;
    QAction* action = MakeAction(button.id, QString::fromStdString(name), bar);
    action->setToolTip(QString::fromStdString(name));
    bar->addAction(action);
  }
  // Registers the bar for later refreshes; its buttons keep their initial state until the next
  // UpdateToolBars.
  tool_bars_.emplace_back(bar);
}

void CommandWidgets::InstallAccelerators(QWidget* window, int table_id) {
  const AcceleratorTable* table = resources_.FindAccelerators(table_id);
  if (table == nullptr) return;
  for (const Accelerator& entry : table->entries) {
    auto* shortcut = new QShortcut(QKeySequence(QString::fromStdString(entry.keys)), window);
    // The keys work only while the shortcut's window is the active one.
    shortcut->setContext(Qt::WindowShortcut);
    const int id = entry.id;
    QObject::connect(shortcut, &QShortcut::activated, window, [this, id] {
      ExecuteCommand(root_, id);
      UpdateToolBars();
    });
  }
}

void CommandWidgets::SetPlaceholder(int id, std::function<void(QMenu*)> fill) {
  placeholders_[id] = std::move(fill);
}

void CommandWidgets::UpdateActions(const QList<QAction*>& actions) {
  for (QAction* action : actions) {
    const int id = CommandId(action);
    if (id < 0 || action->isSeparator()) continue;
    const CommandUi ui = QueryCommandUi(root_, id);
    // Only attributes a handler touched are applied: one that merely sets the check mark leaves
    // the enabled state as it was.
    if (ui.enable_changed()) action->setEnabled(ui.enabled());
    if (ui.check_changed()) {
      // Qt ignores setChecked on an action that is not checkable, so this comes first.
      action->setCheckable(true);
      action->setChecked(ui.checked());
    }
    if (ui.text_changed()) action->setText(QString::fromStdString(ui.text()));
  }
}

void CommandWidgets::UpdateToolBars() {
  for (const QPointer<QToolBar>& bar : tool_bars_) {
    // The QPointer turns null when its tool bar is destroyed, so a closed bar is passed over.
    if (bar) UpdateActions(bar->actions());
  }
}

// Searches depth first in display order and returns the first match. It sees only actions present
// now, so entries a placeholder adds on opening are not found before that.
QAction* CommandWidgets::FindMenuAction(QWidget* menu_or_bar, int id) const {
  if (menu_or_bar == nullptr) return nullptr;
  for (QAction* action : menu_or_bar->actions()) {
    if (CommandId(action) == id) return action;
    if (QMenu* sub = action->menu()) {
      if (QAction* found = FindMenuAction(sub, id)) return found;
    }
  }
  return nullptr;
}

}  // namespace tirn
