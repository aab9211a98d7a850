// Command maps and the routing of commands and update requests.
#include "platform/command_target.h"

#include <utility>

namespace tirn {

void CommandTarget::OnCommand(int id, Handler handler) { commands_[id] = std::move(handler); }

void CommandTarget::OnCommandRange(int first, int last, RangeHandler handler) {
  command_ranges_.push_back({first, last, std::move(handler)});
}

void CommandTarget::OnUpdateCommandUi(int id, UpdateHandler handler) {
  updates_[id] = std::move(handler);
}

void CommandTarget::OnUpdateCommandUiRange(int first, int last, UpdateHandler handler) {
  update_ranges_.push_back({first, last, std::move(handler)});
}

bool CommandTarget::OnCmdMsg(int id, CommandCall call, CommandUi* ui) {
  return DispatchOwn(id, call, ui);
}

bool CommandTarget::DispatchOwn(int id, CommandCall call, CommandUi* ui) {
  if (call == CommandCall::kUpdate) {
    if (ui == nullptr) return false;
    // A single entry wins over a range, as a message map lists it first.
    UpdateHandler* handler = nullptr;
    if (auto it = updates_.find(id); it != updates_.end()) {
      handler = &it->second;
    } else {
      for (UpdateRangeEntry& range : update_ranges_) {
        if (id >= range.first && id <= range.last) {
          handler = &range.handler;
          break;
        }
      }
    }
    if (handler == nullptr) return false;
    ui->ClearContinueRouting();
    (*handler)(*ui);
    // A handler that asks for more routing lets the later targets have their say.
    return !ui->continue_routing();
  }
  if (auto it = commands_.find(id); it != commands_.end()) {
    if (call == CommandCall::kExecute) {
      // Copy: a handler may replace its own entry while it runs.
      Handler handler = it->second;
      handler();
    }
    return true;
  }
  for (RangeEntry& range : command_ranges_) {
    if (id >= range.first && id <= range.last) {
      if (call == CommandCall::kExecute) {
        RangeHandler handler = range.handler;
        handler(id);
      }
      return true;
    }
  }
  return false;
}

CommandUi QueryCommandUi(CommandTarget& root, int id) {
  CommandUi ui(id);
  if (!root.OnCmdMsg(id, CommandCall::kUpdate, &ui) && !ui.enable_changed()) {
    ui.Enable(root.OnCmdMsg(id, CommandCall::kProbe, nullptr));
  }
  return ui;
}

bool ExecuteCommand(CommandTarget& root, int id) {
  // A command that became disabled since its item was drawn (or an accelerator of a disabled
  // command) is not run.
  const CommandUi ui = QueryCommandUi(root, id);
  if (!ui.enabled()) return false;
  return root.OnCmdMsg(id, CommandCall::kExecute, nullptr);
}

}  // namespace tirn
