// Threads, the critical section, and waits woken by another real thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "platform/sync/clock.h"
#include "platform/sync/critical_section.h"
#include "platform/sync/events.h"
#include "platform/sync/thread.h"
#include "platform/sync/virtual_clock.h"

namespace platform {
namespace {

TEST(Thread, JoinsWhenItGoesAway) {
  std::atomic<int> runs{0};
  {
    // The test expects the block's end to wait for the body, so runs is read only after the body
    // finished.
    Thread thread;
    ASSERT_TRUE(thread.Start([&] { runs.fetch_add(1); }));
    EXPECT_FALSE(thread.Start([&] { runs.fetch_add(1); }));  // one body per object
  }
  EXPECT_EQ(runs.load(), 1);
}

TEST(Thread, EmptyBodyIsRefused) {
  Thread thread;
  EXPECT_FALSE(thread.Start(nullptr));
  EXPECT_FALSE(thread.Joinable());
}

TEST(Thread, MovedThreadBelongsToItsNewOwner) {
  EventHandle go = CreateManualResetEvent();
  std::atomic<bool> ran{false};
  Thread first;
  ASSERT_TRUE(first.Start([&] {
    // The body blocks on go until the main thread sets it, so the thread is still running while it
    // is moved.
    WaitForEvent(go, kInfinite);
    ran = true;
  }));
  Thread second = std::move(first);
  EXPECT_FALSE(first.Joinable());  // a moved-from thread holds nothing
  EXPECT_TRUE(second.Joinable());
  // Start succeeds because the moved-from object is no longer joinable.
  EXPECT_TRUE(first.Start([] {}));  // the moved-from object is free for a new thread
  first.Join();
  SetEvent(go);
  second.Join();
  EXPECT_TRUE(ran.load());
  EXPECT_FALSE(second.Joinable());
  CloseEvent(go);
}

TEST(Thread, ThreadMayLetGoOfItselfFromItsOwnBody) {
  EventHandle done = CreateManualResetEvent();
  Thread thread;
  Thread* self = &thread;
  EventHandle started = CreateManualResetEvent();
  ASSERT_TRUE(thread.Start([&] {
    // Waiting on started keeps Join from running before Start has stored the thread's handle in
    // the object.
    WaitForEvent(started, kInfinite);
    // Join sees its own thread id, skips the wait, and still closes the handle, so Joinable turns
    // false.
    self->Join();  // its own: lets go rather than waiting forever
    SetEvent(done);
  }));
  SetEvent(started);
  EXPECT_EQ(WaitForEvent(done, kInfinite), WaitResult::Signalled);
  EXPECT_FALSE(thread.Joinable());
  CloseEvent(started);
  CloseEvent(done);
}

TEST(CriticalSection, KeepsCountsExactAcrossThreads) {
  CriticalSection section;
  std::uint64_t count = 0;  // guarded by section
  constexpr int kRounds = 20'000;
  auto add = [&] {
    for (int i = 0; i < kRounds; ++i) {
      // Each increment holds the section; two threads of 20000 rounds must give exactly 40000.
      CriticalSectionLock lock(section);
      ++count;
    }
  };
  {
    // Both threads are joined at the block's end, before count is read.
    Thread a, b;
    ASSERT_TRUE(a.Start(add));
    ASSERT_TRUE(b.Start(add));
  }
  EXPECT_EQ(count, 2u * kRounds);
}

TEST(Events, InfiniteRealWaitWakesWhenAnotherThreadSets) {
  EventHandle ready = CreateManualResetEvent();
  EventHandle go = CreateManualResetEvent();
  Thread setter;
  ASSERT_TRUE(setter.Start([&] {
    // The setter sets go only after the main thread signals ready, so the set usually lands while
    // the main thread waits.
    WaitForEvent(ready, kInfinite);
    SetEvent(go);
  }));
  SetEvent(ready);
  EXPECT_EQ(WaitForEvent(go, kInfinite), WaitResult::Signalled);
  setter.Join();
  CloseEvent(ready);
  CloseEvent(go);
}

TEST(Events, RealWaitForAllEndsOnlyWhenTheLastEventIsSet) {
  EventHandle first = CreateManualResetEvent();
  EventHandle last = CreateManualResetEvent();
  EventHandle go = CreateManualResetEvent();
  const EventHandle both[] = {first, last};
  Thread setter;
  ASSERT_TRUE(setter.Start([&] {
    SetEvent(first);
    WaitForEvent(go, kInfinite);
    SetEvent(last);
  }));
  // The setter sets first at once but last only after go, so all of both is never set within 20
  // ms.
  EXPECT_EQ(WaitForAllEvents(both, 20), WaitResult::TimedOut);  // last is never set before go
  SetEvent(go);
  EXPECT_EQ(WaitForAllEvents(both, kInfinite), WaitResult::Signalled);
  setter.Join();
  for (EventHandle event : {first, last, go}) CloseEvent(event);
}

TEST(Events, CloseFailsAWaiterOnSeveralEvents) {
  EventHandle set = CreateManualResetEvent();
  EventHandle closed = CreateManualResetEvent();
  SetEvent(set);
  const EventHandle both[] = {set, closed};
  // Starting at Signalled means a waiter that never stored its result would fail the check.
  std::atomic<WaitResult> result{WaitResult::Signalled};
  Thread waiter;
  ASSERT_TRUE(waiter.Start([&] { result = WaitForAllEvents(both, kInfinite); }));
  // The close may come before the wait starts, which fails on the unknown handle, or during it,
  // which wakes the waiter through the close companion.
  CloseEvent(closed);
  waiter.Join();
  EXPECT_EQ(result.load(), WaitResult::Failed);
  CloseEvent(set);
}

TEST(Events, CloseFailsAWaiterInAnotherThread) {
  EventHandle event = CreateManualResetEvent();
  std::atomic<WaitResult> result{WaitResult::Signalled};
  Thread waiter;
  ASSERT_TRUE(waiter.Start([&] { result = WaitForEvent(event, kInfinite); }));
  // Closing may come before or during the wait: either way it fails.
  CloseEvent(event);
  waiter.Join();
  EXPECT_EQ(result.load(), WaitResult::Failed);
}

TEST(VirtualClock, FiniteWaitSeesASetFromAnotherThreadWithoutMovingTime) {
  // A long grace: the other thread's set is what ends the wait, so time stays.
  VirtualClock clock({60'000, 60'000});
  InstallClock(&clock);
  EventHandle event = CreateManualResetEvent();
  Thread setter;
  ASSERT_TRUE(setter.Start([&] { SetEvent(event); }));
  EXPECT_EQ(WaitForEvent(event, 600'000), WaitResult::Signalled);
  EXPECT_EQ(NowMs(), 0u);
  setter.Join();
  InstallClock(nullptr);
  CloseEvent(event);
}

TEST(VirtualClock, InfiniteWaitIsWokenByAnotherThreadsScheduledAction) {
  VirtualClock clock(VirtualClock::kNoGrace);
  InstallClock(&clock);
  EventHandle event = CreateManualResetEvent();
  // The main thread's infinite wait runs no action at time 0 and then blocks in real time.
  clock.SetEventAt(3'600'000, event);
  Thread sleeper;
  // The sleeper drains actions up to 3600000, runs the scheduled set on its own thread, and so
  // wakes the main thread.
  ASSERT_TRUE(sleeper.Start([] { SleepMs(3'600'000); }));
  EXPECT_EQ(WaitForEvent(event, kInfinite), WaitResult::Signalled);
  sleeper.Join();
  // The sleeper's MoveTo leaves the time at its deadline.
  EXPECT_EQ(NowMs(), 3'600'000u);
  InstallClock(nullptr);
  CloseEvent(event);
}

}  // namespace
}  // namespace platform
