// The stop request's decision against the transfer's stage, one run after
// another, without a terminal.
#include <gtest/gtest.h>

#include "PXTDFUUpgrade.h"
#include "platform/sync/events.h"
#include "stop_request.h"

namespace pxt {
namespace {

TEST(StopRequest, IsDecidedByTheStage) {
  struct Case {
    const char* name;
    TransferStage stage;
    std::uint32_t result;
    bool taken;
  };
  const Case cases[] = {
      {"before acceptance", TransferStage::BeforeAcceptance, 0, true},
      {"bytes may be written", TransferStage::Committed, UPG_E_STOP_REFUSED, false},
      {"terminal away", TransferStage::TerminalAway, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t run = BeginTransferStages();
    ASSERT_TRUE(EnterTransferStage(c.stage));
    EXPECT_EQ(StopUpgrade(), c.result);
    EXPECT_EQ(StopTaken(), c.taken);
    // Once taken, the worker may not move on to where bytes are written.
    EXPECT_EQ(EnterTransferStage(TransferStage::Committed), !c.taken);
    EndTransferStages(run);
  }
  EXPECT_EQ(StopUpgrade(), 0u);  // no transfer runs
}

// The next run may begin as soon as the last one has published its end, before
// that one's thread has left: its late end must not make the new run unstoppable.
TEST(StopRequest, ALateEndOfTheLastRunLeavesTheNextOneStoppable) {
  const std::uint64_t last = BeginTransferStages();
  const std::uint64_t next = BeginTransferStages();
  EndTransferStages(last);
  EXPECT_EQ(StopUpgrade(), 0u);
  EXPECT_TRUE(StopTaken());
  EndTransferStages(next);
}

TEST(StopRequest, EndsAStoppableWaitAndIsSeenBeforeTheNext) {
  const std::uint64_t run = BeginTransferStages();
  const platform::EventHandle event = platform::CreateManualResetEvent();
  EXPECT_EQ(WaitUnlessStopped(event, 0), StoppableWaitResult::TimedOut);
  EXPECT_EQ(StopUpgrade(), 0u);
  EXPECT_EQ(WaitUnlessStopped(event, platform::kInfinite), StoppableWaitResult::Stopped);
  EXPECT_FALSE(platform::IsEventSet(event));  // nothing waited on it when the stop came
  platform::CloseEvent(event);
  EndTransferStages(run);
}

}  // namespace
}  // namespace pxt
