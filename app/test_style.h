// CTestStyle: the program's visual style, the platform's look without the highlighting of rarely
// used menu items (which this style never draws).
#pragma once

#include <QProxyStyle>

class CTestStyle : public QProxyStyle {
 public:
  CTestStyle() = default;
};
