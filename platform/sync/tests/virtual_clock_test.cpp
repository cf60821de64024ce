/*
 * Drives the virtual clock from a single thread with no grace, so a finite wait or sleep ends by
 * running due actions and jumping time, never by real waiting. Every test starts at time 1000. The
 * fixture installs the clock for the test, and removes it before closing the fixture's event.
 */
#include "platform/sync/virtual_clock.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "platform/sync/events.h"

namespace platform {
namespace {

// A virtual clock installed for the test, with no real-time grace so every
// outcome depends on virtual time alone.
class VirtualClockTest : public ::testing::Test {
 protected:
  VirtualClockTest() : clock(VirtualClock::kNoGrace, 1000) { InstallClock(&clock); }
  ~VirtualClockTest() override {
    InstallClock(nullptr);
    // CloseEvent just returns false when a test has already closed the event.
    CloseEvent(event);
  }

  VirtualClock clock;
  EventHandle event = CreateManualResetEvent();
};

TEST_F(VirtualClockTest, SleepAndTimedOutWaitMoveTimeByTheirLength) {
  EXPECT_EQ(NowMs(), 1000u);
  SleepMs(3'600'000);
  EXPECT_EQ(NowMs(), 3'601'000u);
  // 3601000 plus the 600000 timeout gives 4201000.
  EXPECT_EQ(WaitForEvent(event, 600'000), WaitResult::TimedOut);
  EXPECT_EQ(NowMs(), 4'201'000u);
  // A zero timeout has its deadline at now, so time stays where it is.
  EXPECT_EQ(WaitForEvent(event, 0), WaitResult::TimedOut);
  EXPECT_EQ(NowMs(), 4'201'000u);
}

TEST_F(VirtualClockTest, SetEventReturnsAtOnceWithoutMovingTime) {
  SetEvent(event);
  EXPECT_EQ(WaitForEvent(event, 60'000), WaitResult::Signalled);
  EXPECT_EQ(WaitForEvent(event, kInfinite), WaitResult::Signalled);
  EXPECT_EQ(NowMs(), 1000u);
}

TEST_F(VirtualClockTest, ScheduledSetEndsTheWaitAtItsTime) {
  clock.SetEventAt(1250, event);
  // The wait runs actions up to 61000; the set at 1250 makes the next check all set, and time
  // stops at 1250.
  EXPECT_EQ(WaitForEvent(event, 60'000), WaitResult::Signalled);
  EXPECT_EQ(NowMs(), 1250u);
  EXPECT_EQ(clock.PendingActions(), 0u);
}

TEST_F(VirtualClockTest, ActionAfterTheDeadlineWaitsForLaterTime) {
  clock.SetEventAt(5000, event);
  // The deadline of 2000 is before the action's 5000, so the action stays queued and time moves
  // only to 2000.
  EXPECT_EQ(WaitForEvent(event, 1000), WaitResult::TimedOut);
  EXPECT_EQ(NowMs(), 2000u);
  EXPECT_FALSE(IsEventSet(event));
  // A deadline exactly at the action's time includes it.
  EXPECT_EQ(WaitForEvent(event, 3000), WaitResult::Signalled);
  EXPECT_EQ(NowMs(), 5000u);
}

TEST_F(VirtualClockTest, ActionsRunInTimeThenSchedulingOrderAndSeeTheirTime) {
  std::vector<std::string> log;
  // Each entry reads NowMs when it runs, so it shows the time the clock jumped to for that action.
  auto record = [&](const char* name) { return [&, name] { log.push_back(name + std::to_string(NowMs())); }; };
  clock.At(1300, record("c"));
  clock.At(1100, record("a"));
  clock.At(1300, record("d"));
  clock.At(1200, record("b"));
  clock.At(9999, record("late"));
  // The deadline is 1500: the actions at 1100, 1200 and 1300 run, with c before d by sequence, and
  // the one at 9999 stays.
  SleepMs(500);
  EXPECT_EQ(log, (std::vector<std::string>{"a1100", "b1200", "c1300", "d1300"}));
  EXPECT_EQ(NowMs(), 1500u);
  EXPECT_EQ(clock.PendingActions(), 1u);
}

TEST_F(VirtualClockTest, ActionsMayScheduleFurtherActionsAndResetEvents) {
  EventHandle other = CreateManualResetEvent();
  clock.At(1100, [&] {
    SetEvent(other);
    // Scheduled for 1100 plus 100, that is 1200; the reset at 1150 runs before it.
    clock.SetEventAt(NowMs() + 100, event);
  });
  clock.ResetEventAt(1150, other);
  EXPECT_EQ(WaitForEvent(event, 10'000), WaitResult::Signalled);
  EXPECT_EQ(NowMs(), 1200u);
  EXPECT_FALSE(IsEventSet(other));
  CloseEvent(other);
}

TEST_F(VirtualClockTest, PastActionRunsOnTheNextZeroWait) {
  SleepMs(100);
  // 500 is before the current 1100, so running it does not move time back.
  clock.SetEventAt(500, event);  // already in the past
  EXPECT_EQ(WaitForEvent(event, 0), WaitResult::Signalled);
  EXPECT_EQ(NowMs(), 1100u);
}

TEST_F(VirtualClockTest, WaitAllTimesOutUntilTheLastEventArrives) {
  EventHandle other = CreateManualResetEvent();
  std::array both{event, other};
  clock.SetEventAt(2000, event);
  clock.SetEventAt(7000, other);
  // The deadline is 6000: event is set at 2000, other's set at 7000 stays queued, and time moves
  // to 6000.
  EXPECT_EQ(WaitForAllEvents(both, 5000), WaitResult::TimedOut);
  EXPECT_EQ(NowMs(), 6000u);
  EXPECT_TRUE(IsEventSet(event));
  EXPECT_EQ(WaitForAllEvents(both, 600'000), WaitResult::Signalled);
  EXPECT_EQ(NowMs(), 7000u);
  CloseEvent(other);
}

TEST_F(VirtualClockTest, ClosingTheEventFailsTheWait) {
  clock.At(1500, [&] { CloseEvent(event); });
  // Once the action closes the event, the next query reports it invalid and the wait fails at time
  // 1500.
  EXPECT_EQ(WaitForEvent(event, 10'000), WaitResult::Failed);
  EXPECT_EQ(WaitForEvent(kInvalidEvent, 10'000), WaitResult::Failed);
}

TEST_F(VirtualClockTest, InfiniteWaitRunsDueActionsWithoutMovingTime) {
  // An infinite wait runs the action due at exactly 1000 without moving time.
  clock.SetEventAt(1000, event);
  EXPECT_EQ(WaitForEvent(event, kInfinite), WaitResult::Signalled);
  EXPECT_EQ(NowMs(), 1000u);
}

}  // namespace
}  // namespace platform
