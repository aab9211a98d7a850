// The output bar: a read-only pane one pixel inside the bar that keeps the last lines it is given.
#include "app/output_bar.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <string>
#include <vector>

#include "support/gui_test_app.h"

namespace {

TEST(OutputBar, PaneSitsOnePixelInsideAndKeepsTheLastLinesItIsGiven) {
  tirn::test::GuiApplication();
  COutputBar bar;
  EXPECT_EQ(bar.windowTitle(), "Output");
  EXPECT_EQ(bar.id(), 32804);
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  bar.widget()->resize(100, 50);
  EXPECT_EQ(bar.pane()->geometry(), QRect(1, 1, 98, 48));
  EXPECT_TRUE(bar.pane()->isReadOnly());
  EXPECT_TRUE(bar.pane()->toPlainText().isEmpty());

  std::vector<std::string> lines;
  for (int i = 0; i < COutputBar::kKeptLines + 10; ++i) lines.push_back("line " + std::to_string(i));
  bar.AppendLines(lines);
  EXPECT_EQ(bar.pane()->blockCount(), COutputBar::kKeptLines);
  EXPECT_TRUE(bar.pane()->toPlainText().startsWith(QStringLiteral("line 10\n")));
  EXPECT_TRUE(bar.pane()->toPlainText().endsWith(
      QString::fromStdString(lines.back())));
  QScrollBar* scroll = bar.pane()->verticalScrollBar();
  EXPECT_EQ(scroll->value(), scroll->maximum()) << "the newest line is in view";
  // A user reading older lines is left where they are.
  scroll->setValue(0);
  bar.AppendLines({"one more"});
  EXPECT_EQ(scroll->value(), 0);
}

}  // namespace
