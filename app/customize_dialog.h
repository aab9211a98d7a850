// The customisation dialog of the main frame: which tool bars and bars are shown.
#pragma once

#include <QCheckBox>
#include <vector>

#include "platform/dialog.h"

class CMainFrame;

namespace tirn {

class CustomizeDialog : public Dialog {
 public:
  explicit CustomizeDialog(CMainFrame& frame);

 protected:
  void DoDataExchange(DataExchange& dx) override;
  void OnOK() override;

 private:
  struct Row {
    int toggle_id;
    QCheckBox* box;
    int shown;
  };
  CMainFrame& frame_;
  std::vector<Row> rows_;
};

}  // namespace tirn
