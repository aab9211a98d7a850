// The output bar: a read-only pane one pixel inside the bar, which nothing writes into.
#include "app/output_bar.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTest>
#include <cstdio>

#include "support/gui_test_app.h"

namespace {

TEST(OutputBar, PaneSitsOnePixelInsideAndStaysEmptyWhateverIsPrinted) {
  tirn::test::GuiApplication();
  COutputBar bar;
  EXPECT_EQ(bar.windowTitle(), "Output");
  EXPECT_EQ(bar.id(), 32804);
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  bar.widget()->resize(100, 50);
  EXPECT_EQ(bar.pane()->geometry(), QRect(1, 1, 98, 48));
  EXPECT_TRUE(bar.pane()->isReadOnly());
  std::printf("Start Tracking Feature\n");
  std::fflush(stdout);
  QCoreApplication::processEvents();
  EXPECT_TRUE(bar.pane()->toPlainText().isEmpty());
}

}  // namespace
