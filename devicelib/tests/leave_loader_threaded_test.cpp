// Sending a terminal back from its loader: what it is asked in each state it
// may be found in, and where it is once the reset has taken effect. Time is
// virtual, so the terminal's re-enumeration happens exactly when the test says.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "driver_lookup.h"
#include "leave_loader.h"
#include "platform/devices/error_codes.h"
#include "platform/sync/clock.h"
#include "platform/sync/virtual_clock.h"
#include "transfer_sim_fixture.h"

namespace pxt::test {
namespace {

class LeaveLoader : public SimulatedTransfer {
 protected:
  void SetUp() override {
    SimulatedTransfer::SetUp();
    platform::InstallClock(&clock_);
  }
  void TearDown() override {
    SimulatedTransfer::TearDown();
    platform::InstallClock(nullptr);
  }

  // The terminal's requests from the given one on, as it logged them.
  std::vector<std::string> RequestsFrom(std::size_t first) {
    std::vector<std::string> texts;
    Inspect([&](const sim::Terminal& t) {
      for (std::size_t i = first; i < t.Requests().size(); ++i) texts.push_back(t.Requests()[i].text);
    });
    return texts;
  }

  std::size_t RequestCount() { return RequestsFrom(0).size(); }

  platform::VirtualClock clock_{platform::VirtualClock::kNoGrace};
};

TEST_F(LeaveLoader, ClearsTheStateThenResetsOnlyATerminalWaitingInItsLoader) {
  struct Case {
    const char* name;
    std::optional<std::uint8_t> startState;  // none: application mode
    std::vector<sim::FailedRequest> failures;
    std::uint32_t result;
    std::vector<std::string> requests;
    sim::Mode modeAfter;
  };
  const std::uint32_t notInLoader = platform::ERROR_INVALID_FUNCTION;
  const Case cases[] = {
      {"dfuIDLE", DFU_STATE_DFU_IDLE, {}, 0, {"GETSTATE", "BUS_RESET"}, sim::Mode::Application},
      {"an upload under way", DFU_STATE_UPLOAD_IDLE, {}, 0, {"GETSTATE", "ABORT", "BUS_RESET"}, sim::Mode::Application},
      {"dfuERROR", DFU_STATE_ERROR, {}, 0, {"GETSTATE", "CLRSTATUS", "BUS_RESET"}, sim::Mode::Application},
      {"a CLRSTATUS that fails does not keep it there", DFU_STATE_ERROR, {{"CLRSTATUS", 0, 31}}, 0,
       {"GETSTATE", "CLRSTATUS FAILED 31", "BUS_RESET"}, sim::Mode::Application},
      {"a download under way is not cut", DFU_STATE_DNLOAD_IDLE, {}, notInLoader, {"GETSTATE"}, sim::Mode::Dfu},
      {"nor a manifestation", DFU_STATE_MANIFEST_SYNC, {}, notInLoader, {"GETSTATE"}, sim::Mode::Dfu},
      // The state read gives no byte, which it reports as invalid data.
      {"the state cannot be read", DFU_STATE_DFU_IDLE, {{"GETSTATE", 0, 31}}, platform::ERROR_INVALID_DATA,
       {"GETSTATE FAILED 31"}, sim::Mode::Dfu},
      {"already in application mode", std::nullopt, {}, notInLoader, {"GETSTATE"}, sim::Mode::Application},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto terminal = DriverTerminal();
    terminal.faults.startState = c.startState;
    terminal.faults.failRequests = c.failures;
    Load(terminal, {.busThread = false, .virtualClock = &clock_});
    const std::uint16_t productId = c.startState ? VOXA_DFU_PRODUCT_ID : terminal.productId;
    std::uint8_t descriptor[kDeviceDescriptorSize] = {};
    std::uint64_t generation = 0;
    {
      const DeviceOwner device = OpenDriverDevice(VOXA_GUID_VENDOR_DRIVER, &productId, kSimSerial, descriptor);
      ASSERT_TRUE(device.IsOpen());
      Inspect([&](const sim::Terminal& t) { generation = t.CurrentPresence().generation; });
      const std::size_t before = RequestCount();
      EXPECT_EQ(ReturnToApplicationMode(device), platform::SystemError(c.result));
      EXPECT_EQ(RequestsFrom(before), c.requests);
    }
    clock_.SleepMs(terminal.dfu.reenumerationDelay);  // time to come back
    Inspect([&](const sim::Terminal& t) {
      EXPECT_TRUE(t.CurrentPresence().present);
      EXPECT_EQ(t.CurrentPresence().mode, c.modeAfter);
      // Only a reset takes it off the bus and back.
      EXPECT_EQ(t.CurrentPresence().generation, generation + (c.result == 0 ? 1 : 0));
      EXPECT_EQ(t.CurrentImage(), terminal.image);
    });
  }
}

}  // namespace
}  // namespace pxt::test
