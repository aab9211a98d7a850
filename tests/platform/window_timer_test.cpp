// Numbered window timers: ticks carry the window's id; setting a running id replaces it.
#include "platform/window_timer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <map>

#include "support/gui_test_app.h"

namespace {

TEST(WindowTimers, TicksCarryTheIdAndKillStopsThem) {
  tirn::test::GuiApplication();
  std::map<int, int> ticks;
  tirn::WindowTimers timers([&](int id) { ++ticks[id]; });
  timers.Set(9999, 10);
  timers.Set(7, 10);
  EXPECT_TRUE(QTest::qWaitFor([&] { return ticks[9999] >= 2 && ticks[7] >= 2; }, 2000));
  timers.Kill(9999);
  EXPECT_FALSE(timers.IsActive(9999));
  EXPECT_TRUE(timers.IsActive(7));
  const int before = ticks[9999];
  QTest::qWait(50);
  EXPECT_EQ(ticks[9999], before);
  timers.Kill(12345);  // unknown ids are ignored
}

TEST(WindowTimers, SettingARunningIdReplacesItsTimer) {
  tirn::test::GuiApplication();
  int ticks = 0;
  tirn::WindowTimers timers([&](int) { ++ticks; });
  timers.Set(9999, 1000);
  timers.Set(9999, 1000);
  timers.Set(9999, 20);  // one timer of this id, now at 20 ms
  QTest::qWait(210);
  // Three stacked timers would tick three times as often; one gives about ten ticks.
  EXPECT_GE(ticks, 3);
  EXPECT_LE(ticks, 12);
}

TEST(WindowTimers, AHandlerMayKillItsOwnTimer) {
  tirn::test::GuiApplication();
  int ticks = 0;
  tirn::WindowTimers* self = nullptr;
  tirn::WindowTimers timers([&](int id) {
    ++ticks;
    self->Kill(id);
  });
  self = &timers;
  timers.Set(1, 5);
  QTest::qWait(60);
  EXPECT_EQ(ticks, 1);
}

}  // namespace
