// Command ids with handlers and update handlers, and the routing of both through targets.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace tirn {

// What an update handler may say about a menu item or tool-bar button. Only the attributes a
// handler touched are applied; the others keep the item's current state.
class CommandUi {
 public:
  explicit CommandUi(int id) : id_(id) {}

  int id() const { return id_; }
  void Enable(bool on = true) {
    enabled_ = on;
    enable_changed_ = true;
  }
  void SetCheck(bool on = true) {
    checked_ = on;
    check_changed_ = true;
  }
  void SetText(const std::string& text) {
    text_ = text;
    text_changed_ = true;
  }
  // Lets the next target of the chain run its update handler too.
  void ContinueRouting() { continue_routing_ = true; }

  bool enabled() const { return enabled_; }
  bool checked() const { return checked_; }
  const std::string& text() const { return text_; }
  bool enable_changed() const { return enable_changed_; }
  bool check_changed() const { return check_changed_; }
  bool text_changed() const { return text_changed_; }
  bool continue_routing() const { return continue_routing_; }
  void ClearContinueRouting() { continue_routing_ = false; }

 private:
  int id_;
  bool enabled_ = true;
  bool checked_ = false;
  std::string text_;
  bool enable_changed_ = false;
  bool check_changed_ = false;
  bool text_changed_ = false;
  bool continue_routing_ = false;
};

// How a command message is offered to a target: run the command, run the update handler, or only
// ask whether a command handler exists.
enum class CommandCall { kExecute, kUpdate, kProbe };

// An object with a command map. Targets are chained by overriding OnCmdMsg: the main frame offers
// a command to its active view, then to itself, then to the application object.
class CommandTarget {
 public:
  using Handler = std::function<void()>;
  using RangeHandler = std::function<void(int id)>;
  using UpdateHandler = std::function<void(CommandUi&)>;

  virtual ~CommandTarget() = default;

  // Offers the command to this target and, in overrides, to the targets routed after it. Returns
  // true when a handler of the asked kind took it. `ui` is needed for kUpdate only.
  virtual bool OnCmdMsg(int id, CommandCall call, CommandUi* ui);

 protected:
  void OnCommand(int id, Handler handler);
  void OnCommandRange(int first, int last, RangeHandler handler);
  void OnUpdateCommandUi(int id, UpdateHandler handler);
  void OnUpdateCommandUiRange(int first, int last, UpdateHandler handler);

  // This target's own map only.
  bool DispatchOwn(int id, CommandCall call, CommandUi* ui);

 private:
  struct RangeEntry {
    int first;
    int last;
    RangeHandler handler;
  };
  struct UpdateRangeEntry {
    int first;
    int last;
    UpdateHandler handler;
  };
  std::map<int, Handler> commands_;
  std::vector<RangeEntry> command_ranges_;
  std::map<int, UpdateHandler> updates_;
  std::vector<UpdateRangeEntry> update_ranges_;
};

// The state of a command as the user interface shows it: the update handlers along the chain
// decide; with none, the command is enabled exactly when some target has a handler for it.
CommandUi QueryCommandUi(CommandTarget& root, int id);

// Runs the command through the chain unless its update handlers disable it. Returns true when a
// handler ran.
bool ExecuteCommand(CommandTarget& root, int id);

}  // namespace tirn
