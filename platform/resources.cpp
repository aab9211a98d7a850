// Lookup in the resource set.
#include "platform/resources.h"

namespace tirn {

namespace {

// Finds menus, tool bars and accelerator tables by resource id and turns a command id into a plain
// name. CommandName searches the menus depth first through FindCommand, strips the text it finds
// with PlainMenuText and falls back on the tool-bar buttons. An entry with id 0 that is no
// separator counts as a pop-up, so it is searched but never returned itself.
const MenuItem* FindCommand(const std::vector<MenuItem>& items, int id) {
  for (const MenuItem& item : items) {
    if (item.is_popup()) {
      if (const MenuItem* found = FindCommand(item.items, id)) return found;
    } else if (!item.separator && item.id == id) {
      return &item;
    }
  }
  return nullptr;
}

}  // namespace

const MenuResource* ResourceSet::FindMenu(int id) const {
  const auto it = menus_.find(id);
  return it == menus_.end() ? nullptr : &it->second;
}

const ToolBarResource* ResourceSet::FindToolBar(int id) const {
  const auto it = tool_bars_.find(id);
  return it == tool_bars_.end() ? nullptr : &it->second;
}

const AcceleratorTable* ResourceSet::FindAccelerators(int id) const {
  const auto it = accelerators_.find(id);
  return it == accelerators_.end() ? nullptr : &it->second;
}

std::string ResourceSet::CommandName(int id) const {
  for (const auto& [menu_id, menu] : menus_) {
    // Only the first match in a menu counts: if its text is empty, the search moves on to the next
    // menu.
    if (const MenuItem* item = FindCommand(menu.items, id); item && !item->text.empty()) {
      return PlainMenuText(item->text);
    }
  }
  for (const auto& [bar_id, bar] : tool_bars_) {
    for (const ToolBarButton& button : bar.buttons) {
      if (button.id == id && !button.name.empty()) return button.name;
    }
  }
  return {};
}

std::string PlainMenuText(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\t') break;
    if (c == '&') {
      // A doubled '&' gives one and skips both characters; a single one, even at the end, is
      // dropped.
      if (i + 1 < text.size() && text[i + 1] == '&') {
        out += '&';
        ++i;
      }
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace tirn
