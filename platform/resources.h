// Menu, tool-bar and accelerator resources: one table of command ids and texts from which the
// menu bar, the tool bars, the context menus and the keyboard shortcuts are built.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tirn {

// One entry of a menu: a command (id and text), a pop-up with entries, or a separator.
struct MenuItem {
  int id = 0;
  std::string text;  // with '&' before the mnemonic and "\t" before a shortcut label
  std::vector<MenuItem> items;
  bool separator = false;

  static MenuItem Command(int id, std::string text) { return {id, std::move(text), {}, false}; }
  static MenuItem Popup(std::string text, std::vector<MenuItem> items) {
    return {0, std::move(text), std::move(items), false};
  }
  static MenuItem Separator() { return {0, {}, {}, true}; }
  bool is_popup() const { return !separator && id == 0; }
};

struct MenuResource {
  int id = 0;
  std::vector<MenuItem> items;  // top-level entries (pop-ups of a menu bar)
};

// A tool-bar button (id 0: separator) with the name shown as its label and tool tip.
struct ToolBarButton {
  int id = 0;
  std::string name;
};

struct ToolBarResource {
  int id = 0;
  std::vector<ToolBarButton> buttons;
};

// A keyboard shortcut in Qt's portable text form ("Ctrl+I", "Alt+8", "D").
struct Accelerator {
  std::string keys;
  int id = 0;
};

struct AcceleratorTable {
  int id = 0;
  std::vector<Accelerator> entries;
};

// All menus, tool bars and accelerator tables of a program, by resource id.
class ResourceSet {
 public:
  void AddMenu(MenuResource menu) { menus_[menu.id] = std::move(menu); }
  void AddToolBar(ToolBarResource bar) { tool_bars_[bar.id] = std::move(bar); }
  void AddAccelerators(AcceleratorTable table) { accelerators_[table.id] = std::move(table); }

  const MenuResource* FindMenu(int id) const;
  const ToolBarResource* FindToolBar(int id) const;
  const AcceleratorTable* FindAccelerators(int id) const;

  // The plain name of a command: its first menu text without '&' and shortcut label, else the
  // name a tool-bar button gives it, else an empty string.
  std::string CommandName(int id) const;

 private:
  std::map<int, MenuResource> menus_;
  std::map<int, ToolBarResource> tool_bars_;
  std::map<int, AcceleratorTable> accelerators_;
};

// "&Import Sequence...\tCtrl+I" -> "Import Sequence..."; "Match&&Merge" -> "Match&Merge".
std::string PlainMenuText(const std::string& text);

}  // namespace tirn
