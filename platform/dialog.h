// Modal dialogs with data exchange, and the seam through which they are run (the user's event
// loop, or a script in tests).
#pragma once

#include <QDialog>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/data_exchange.h"

namespace tirn {

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

class Dialog : public QDialog {
 public:
  explicit Dialog(QWidget* parent = nullptr);

  // Values to the controls (false) or from them with validation (true); false when a box could
  // not be read (its message was shown and it has the focus).
  bool UpdateData(bool save_and_validate = true);
  // Runs the dialog modally through the installed runner; kIdOk or kIdCancel.
  int DoModal();

  // Initialises the dialog once (the runner calls it before showing the dialog).
  void InitOnce();
  // The OK and Cancel buttons as the user presses them.
  void ClickOk() { OnOK(); }
  void ClickCancel() { OnCancel(); }
  bool ended() const { return ended_; }
  int end_result() const { return end_result_; }

 protected:
  virtual void DoDataExchange(DataExchange& dx) {}
  // Writes the values to the controls.
  virtual bool OnInitDialog();
  // Reads the values back and closes with kIdOk; stays open when a box cannot be read.
  virtual void OnOK();
  virtual void OnCancel();
  void EndDialog(int result);

  void accept() override { OnOK(); }
  void reject() override { OnCancel(); }

 private:
  bool initialised_ = false;
  bool ended_ = false;
  int end_result_ = kIdCancel;
};

// Runs modal dialogs. The application's runner shows them and waits for the user.
class ModalRunner {
 public:
  virtual ~ModalRunner() = default;
  virtual int RunModal(Dialog& dialog) = 0;
};

// The installed runner; the interactive one until another is installed (null restores it).
ModalRunner& ModalRunnerService();
void SetModalRunner(ModalRunner* runner);

// Runs each dialog with the next queued script instead of the user. A script fills boxes and
// presses buttons (ClickOk, ClickCancel); a dialog still open when its script returns, or one
// without a script, ends as cancelled. The window titles of all dialogs run are kept.
class ScriptedModalRunner : public ModalRunner {
 public:
  using Script = std::function<void(Dialog&)>;
  void Queue(Script script) { scripts_.push_back(std::move(script)); }
  int RunModal(Dialog& dialog) override;
  const std::vector<std::string>& titles() const { return titles_; }

 private:
  std::deque<Script> scripts_;
  std::vector<std::string> titles_;
};

}  // namespace tirn
