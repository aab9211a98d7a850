// The developer command table: the commands of the "Developer" menu (menu 127), each with its id,
// its menu text and the main-frame handler that runs it.
#pragma once

#include <vector>

#include "platform/resources.h"

class CMainFrame;

struct DeveloperCommand {
  int id = 0;             // 0: a separator
  const char* text = "";  // with '&' before the mnemonic ("&&" shows one '&')
  // Null while the command's work is not built: the frame maps nothing and the item shows
  // disabled, unless another target (the view) handles the id.
  void (CMainFrame::*handler)() = nullptr;
};

// One sub-menu of "Developer"; a group without a title puts its commands straight into it.
struct DeveloperGroup {
  const char* title = "";
  std::vector<DeveloperCommand> commands;
};

// The table, in menu order.
const std::vector<DeveloperGroup>& DeveloperCommandTable();

namespace tirn {

// Menu 127: one "Developer" pop-up built from the table.
MenuResource DeveloperMenu();

}  // namespace tirn
