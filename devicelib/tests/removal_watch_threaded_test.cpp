// A removal watch ends when its holder lets go of it, however that happens:
// its thread then drops its share of the terminal, and once nobody else holds
// one the handle is closed and the watch's events with it.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "driver_lookup.h"
#include "removal_watch.h"
#include "transfer_sim_fixture.h"

namespace pxt::test {
namespace {

using Watch = SimulatedTransfer;

TEST_F(Watch, LettingGoOfAnArmedWatchEndsItAndClosesWhatItHeld) {
  struct Case {
    const char* name;
    void (*letGo)(RemovalWatch&);
  };
  const Case cases[] = {
      {"its last holder goes", [](RemovalWatch& watch) { const RemovalWatch last = std::move(watch); }},
      {"another watch takes its place", [](RemovalWatch& watch) { watch = RemovalWatch(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Load(DriverTerminal());
    const auto counting = std::make_shared<ForwardingBus>(bus_);
    platform::InstallBus(counting);
    const EventsMadeSince events;

    const std::uint16_t product = 0x1300;
    std::uint8_t descriptor[kDeviceDescriptorSize] = {};
    SharedDevice device = ShareDevice(OpenDriverDevice(VOXA_GUID_SMARTCARD_READER, &product, kSimSerial, descriptor));
    ASSERT_TRUE(device);
    RemovalWatch watch = RemovalWatch::Arm(device);
    ASSERT_TRUE(watch);
    device.reset();
    EXPECT_EQ(counting->OpenHandles(), 1);  // the watch thread's share keeps the terminal open

    c.letGo(watch);
    EXPECT_FALSE(watch);
    EXPECT_TRUE(WaitForLibraryThreads(std::chrono::seconds(10)));
    EXPECT_EQ(counting->OpenHandles(), 0);
    EXPECT_EQ(events.StillOpen(), std::vector<platform::EventHandle>{});
  }
}

}  // namespace
}  // namespace pxt::test
