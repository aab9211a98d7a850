// Modal dialogs with data exchange and their runners.
#include "platform/dialog.h"

#include "base/service_slot.h"

namespace tirn {

// Runs a dialog from DoModal through the installed ModalRunner, which initialises it, lets a user
// or a script act on it, and returns the result that EndDialog stored. OnOK closes only after
// UpdateData(true) succeeds.
Dialog::Dialog(QWidget* parent) : QDialog(parent) {}

bool Dialog::UpdateData(bool save_and_validate) {
  return RunDataExchange(this, save_and_validate,
                         [this](DataExchange& dx) { DoDataExchange(dx); });
}

void Dialog::InitOnce() {
  // The flag is never cleared, so a second DoModal on the same object does not run OnInitDialog
  // again.
  if (initialised_) return;
  initialised_ = true;
  OnInitDialog();
}

bool Dialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

void Dialog::OnOK() {
  if (!UpdateData(true)) return;
  EndDialog(kIdOk);
}

void Dialog::OnCancel() { EndDialog(kIdCancel); }

void Dialog::EndDialog(int result) {
  ended_ = true;
  end_result_ = result;
  done(result);
}

int Dialog::DoModal() {
  // Clears the outcome of an earlier run, which the runner would otherwise report.
  ended_ = false;
  end_result_ = kIdCancel;
  return ModalRunnerService().RunModal(*this);
}

namespace {

class InteractiveRunner : public ModalRunner {
 public:
  int RunModal(Dialog& dialog) override {
    dialog.InitOnce();
    dialog.exec();
    return dialog.ended() ? dialog.end_result() : kIdCancel;
  }
};

}  // namespace

ModalRunner& ModalRunnerService() {
  return ProcessServiceSlot<ModalRunner, InteractiveRunner>().Get();
}

void SetModalRunner(ModalRunner* runner) {
  ProcessServiceSlot<ModalRunner, InteractiveRunner>().Install(runner);
}

int ScriptedModalRunner::RunModal(Dialog& dialog) {
  titles_.push_back(dialog.windowTitle().toStdString());
  dialog.InitOnce();
  if (!scripts_.empty()) {
    // Taken off the queue before it runs, so a nested dialog opened by the script gets the next
    // one.
    Script script = std::move(scripts_.front());
    scripts_.pop_front();
    script(dialog);
  }
  return dialog.ended() ? dialog.end_result() : kIdCancel;
}

}  // namespace tirn
