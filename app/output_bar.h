// COutputBar: the "Output" docking bar with its read-only text pane.
#pragma once

#include <string>
#include <vector>

#include "platform/docking_bar.h"

class QPlainTextEdit;

class COutputBar : public tirn::DockingBar {
 public:
  static constexpr int kBarId = 32804;

  explicit COutputBar(QWidget* parent = nullptr);

  QPlainTextEdit* pane() const { return pane_; }
  // Appends printed lines at the end of the pane, which keeps the last few thousand; the view
  // follows the end unless the user scrolled away from it.
  void AppendLines(const std::vector<std::string>& lines);

  static constexpr int kKeptLines = 5000;

 private:
  QPlainTextEdit* pane_;
};
