// CAboutDlg: "About TIRN" with the program's name, version, makers and web address.
#pragma once

#include "platform/dialog.h"

class CAboutDlg : public tirn::Dialog {
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);

  // The address behind the link button.
  static const char* WebAddress();
};
