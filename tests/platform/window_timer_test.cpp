// Numbered window timers: ticks carry the window's id; setting a running id replaces it; late
// ticks keep the schedule.
#include "platform/window_timer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <chrono>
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

TEST(WindowTimers, LateTicksKeepTheScheduleAndAWholeLostPeriodIsDropped) {
  using std::chrono::milliseconds;
  tirn::TickSchedule schedule;
  schedule.period = milliseconds(40);
  struct Step {
    const char* what;
    int fired_ms;  // after the start
    int64_t tick;
    int wait_ms;
  };
  const Step steps[] = {
      {"on time", 40, 1, 40},
      {"late by less than a period: the next keeps its time", 95, 2, 25},
      {"late again, by almost a period", 159, 3, 1},
      {"more than a period late: ticks 4 and 5 are dropped", 245, 6, 35},
      {"back on time", 280, 7, 40},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const auto now = schedule.start + milliseconds(step.fired_ms);
    schedule.Fire(now);
    EXPECT_EQ(schedule.ticks, step.tick);
    EXPECT_EQ(schedule.WaitForNext(now).count(), step.wait_ms);
  }
  // A handler that runs past the next tick's time finds it due at once.
  EXPECT_EQ(schedule.WaitForNext(schedule.start + milliseconds(400)).count(), 0);
}

}  // namespace
