// COutputBar: the "Output" docking bar with its read-only text pane.
#pragma once

#include <string>

#include "platform/docking_bar.h"

class QPlainTextEdit;

class COutputBar : public tirn::DockingBar {
 public:
  static constexpr int kBarId = 32804;

  explicit COutputBar(QWidget* parent = nullptr);

  QPlainTextEdit* pane() const { return pane_; }

 private:
  QPlainTextEdit* pane_;
  std::string unused_text_;  // kept empty: nothing writes into the pane
};
