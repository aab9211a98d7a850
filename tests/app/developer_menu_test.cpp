// The "Developer" menu: shown only with --developer, built from the developer command table, its
// items routed like every other command; and the frame's 40 ms output timer.
#include <gtest/gtest.h>

#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QTest>
#include <algorithm>
#include <set>
#include <string>

#include "app/app_fixture.h"
#include "app/developer_commands.h"
#include "platform/resource_ids.h"

namespace {

using tirn::test::AppFixture;

class DeveloperMenuTest : public AppFixture {
 protected:
  QStringList MenuTitles() {
    QStringList titles;
    for (QAction* action : frame()->menuBar()->actions()) titles << action->text();
    return titles;
  }
  QMenu* DeveloperMenu() {
    for (QAction* action : frame()->menuBar()->actions()) {
      if (action->text() == QStringLiteral("&Developer")) return action->menu();
    }
    return nullptr;
  }
};

TEST_F(DeveloperMenuTest, HiddenWithoutTheOptionAndShownBeforeHelpWithIt) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_FALSE(MenuTitles().contains(QStringLiteral("&Developer")));
  Stop();

  ASSERT_NO_FATAL_FAILURE(Start({"tirn", "--developer"}));
  const QStringList titles = MenuTitles();
  ASSERT_GE(titles.size(), 2);
  EXPECT_EQ(titles[titles.size() - 2], QStringLiteral("&Developer"));
  EXPECT_EQ(titles.back(), QStringLiteral("&Help"));
  // The option is not a file to open.
  EXPECT_EQ(frame()->windowTitle(), QStringLiteral("Untitled"));
}

TEST_F(DeveloperMenuTest, EveryTableRowIsAnItemEnabledExactlyWhenSomeWindowHandlesIt) {
  ASSERT_NO_FATAL_FAILURE(Start({"tirn", "--developer"}));
  QMenu* developer = DeveloperMenu();
  ASSERT_NE(developer, nullptr);
  std::set<int> ids;
  for (const DeveloperGroup& group : DeveloperCommandTable()) {
    for (const DeveloperCommand& command : group.commands) {
      if (command.id == 0) continue;
      SCOPED_TRACE(command.text);
      EXPECT_TRUE(ids.insert(command.id).second) << "an id appears once";
      QAction* item = frame()->commands().FindMenuAction(developer, command.id);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->text().toStdString(), command.text);
      // A row without a frame handler is disabled unless the view takes the id; the point
      // re-estimation, shared with the Edit menu, waits for tracks.
      const bool view_handles = command.id == tirn::kIdShowReprojectionErrors;
      const bool needs_tracks = command.id == tirn::kIdReEstimate3DPoints;
      EXPECT_EQ(frame()->Query(command.id).enabled(),
                (command.handler != nullptr || view_handles) && !needs_tracks);
    }
  }
  // Sub-menus update their items when they open, as the main menu's do.
  for (QAction* action : developer->actions()) {
    if (QMenu* sub = action->menu()) emit sub->aboutToShow();
  }
  QAction* errors = frame()->commands().FindMenuAction(developer, tirn::kIdShowReprojectionErrors);
  ASSERT_NE(errors, nullptr);
  EXPECT_TRUE(errors->isEnabled());
  EXPECT_TRUE(errors->isChecked()) << "the view's switch starts on and the item shows its tick";

  // A picture of the menu with its "Output" sub-menu open.
  emit developer->aboutToShow();
  developer->popup(frame()->mapToGlobal(QPoint(200, 20)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(developer));
  QMenu* output = nullptr;
  for (QAction* action : developer->actions()) {
    if (action->text() == QStringLiteral("Output")) output = action->menu();
  }
  ASSERT_NE(output, nullptr);
  output->popup(developer->mapToGlobal(QPoint(developer->width(), 0)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(output));
  QImage picture(developer->width() + output->width(), std::max(developer->height(), output->height()),
                 QImage::Format_RGB32);
  picture.fill(Qt::white);
  QPainter painter(&picture);
  painter.drawPixmap(0, 0, developer->grab());
  painter.drawPixmap(developer->width(), 0, output->grab());
  painter.end();
  EXPECT_TRUE(picture.save(QStringLiteral("developer-menu.png")));
  output->hide();
  developer->hide();
}

TEST_F(DeveloperMenuTest, OutputTimerTicksEvery40MsUntilItsTickStopsIt) {
  ASSERT_NO_FATAL_FAILURE(Start());
  int ticks = 0;
  frame()->StartOutputTimer([&] {
    if (++ticks == 3) frame()->StopOutputTimer();
  });
  EXPECT_TRUE(frame()->IsOutputTimerRunning());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !frame()->IsOutputTimerRunning(); }, 3000));
  QTest::qWait(120);
  EXPECT_EQ(ticks, 3);

  // A second output replaces the tick of the first.
  int first = 0;
  int second = 0;
  frame()->StartOutputTimer([&] { ++first; });
  frame()->StartOutputTimer([&] {
    ++second;
    frame()->StopOutputTimer();
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return second == 1; }, 3000));
  QTest::qWait(120);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
}

}  // namespace
