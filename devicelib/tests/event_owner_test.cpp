// An event has one owner at a time, wherever it was moved: the last owner
// closes it, a moved-from owner closes nothing, and taking another event
// closes the one held before.
#include "event_owner.h"

#include <gtest/gtest.h>

#include <utility>

namespace pxt {
namespace {

bool IsOpen(platform::EventHandle event) {
  return platform::WaitForEvent(event, 0) != platform::WaitResult::Failed;
}

TEST(EventOwner, ClosesItsEventOnceWhereverItWasMoved) {
  EventOwner first = EventOwner::Create();
  ASSERT_TRUE(first.IsValid());
  const platform::EventHandle moved = first.Handle();
  EXPECT_EQ(platform::WaitForEvent(moved, 0), platform::WaitResult::TimedOut);  // made not signalled

  EventOwner second = std::move(first);
  EXPECT_FALSE(first.IsValid());  // NOLINT(bugprone-use-after-move): what a move leaves is the point
  first.Close();
  EXPECT_TRUE(IsOpen(moved));

  EventOwner third = EventOwner::Create();
  const platform::EventHandle replaced = third.Handle();
  third = std::move(second);
  EXPECT_FALSE(IsOpen(replaced));
  EXPECT_TRUE(IsOpen(moved));
  EXPECT_EQ(third.Handle(), moved);

  { const EventOwner last = std::move(third); }
  EXPECT_FALSE(IsOpen(moved));
}

}  // namespace
}  // namespace pxt
