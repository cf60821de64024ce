/*
 * Exercises the event calls with no clock installed. New handles are positive, distinct and four
 * bytes wide. A manual-reset event stays set across waits until it is reset. An invalid, zero or
 * closed handle fails every call.
 */
#include "platform/sync/events.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/sync/clock.h"

namespace platform {
namespace {

// Closes the event at the end of a test unless the test closed it already.
struct ScopedEvent {
  EventHandle handle = CreateManualResetEvent();
  // CloseEvent on a handle the test already closed just returns false, so closing twice is
  // harmless.
  ~ScopedEvent() { CloseEvent(handle); }
};

TEST(Events, NewEventIsValidUnsetAndFitsFourBytes) {
  ScopedEvent a, b;
  EXPECT_GT(a.handle, 0);
  EXPECT_GT(b.handle, 0);
  EXPECT_NE(a.handle, b.handle);
  static_assert(sizeof(EventHandle) == 4);
  EXPECT_FALSE(IsEventSet(a.handle));
}

TEST(Events, ManualResetStaysSetUntilReset) {
  ScopedEvent e;
  ASSERT_TRUE(SetEvent(e.handle));
  EXPECT_EQ(WaitForEvent(e.handle, 0), WaitResult::Signalled);
  EXPECT_EQ(WaitForEvent(e.handle, 0), WaitResult::Signalled);  // a wait does not consume it
  ASSERT_TRUE(SetEvent(e.handle));
  EXPECT_TRUE(IsEventSet(e.handle));
  ASSERT_TRUE(ResetEvent(e.handle));
  EXPECT_FALSE(IsEventSet(e.handle));
  EXPECT_EQ(WaitForEvent(e.handle, 0), WaitResult::TimedOut);
}

TEST(Events, InvalidAndClosedHandlesFailEverywhere) {
  EventHandle closed = CreateManualResetEvent();
  ASSERT_TRUE(SetEvent(closed));
  ASSERT_TRUE(CloseEvent(closed));
  // The closed value is tried again after its close, beside the invalid and zero values, and must
  // fail like them.
  for (EventHandle bad : {kInvalidEvent, EventHandle{0}, closed}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(SetEvent(bad));
    EXPECT_FALSE(ResetEvent(bad));
    EXPECT_FALSE(IsEventSet(bad));
    EXPECT_FALSE(CloseEvent(bad));
    EXPECT_EQ(WaitForEvent(bad, 0), WaitResult::Failed);
    EXPECT_EQ(WaitForEvent(bad, 10), WaitResult::Failed);
  }
}

TEST(Events, ClosedHandleValueIsNeverHandedOutAgain) {
  EventHandle old = CreateManualResetEvent();
  ASSERT_TRUE(CloseEvent(old));
  // Each fresh event is closed at the end of its round, before the next is created, and none of
  // the hundred takes the closed value.
  for (int i = 0; i < 100; ++i) {
    ScopedEvent fresh;
    ASSERT_NE(fresh.handle, old);
  }
}

TEST(Events, WaitAllNeedsEveryEventSet) {
  ScopedEvent a, b;
  std::array events{a.handle, b.handle};
  SetEvent(a.handle);
  EXPECT_EQ(WaitForAllEvents(events, 0), WaitResult::TimedOut);
  // Even with a one-millisecond timeout, b stays unset, so the wait times out.
  EXPECT_EQ(WaitForAllEvents(events, 1), WaitResult::TimedOut);
  SetEvent(b.handle);
  EXPECT_EQ(WaitForAllEvents(events, 0), WaitResult::Signalled);
  // An empty list fails instead of counting as all set.
  EXPECT_EQ(WaitForAllEvents(std::span<const EventHandle>(), 0), WaitResult::Failed);
  std::array withInvalid{a.handle, kInvalidEvent};
  EXPECT_EQ(WaitForAllEvents(withInvalid, 0), WaitResult::Failed);
}

}  // namespace
}  // namespace platform
