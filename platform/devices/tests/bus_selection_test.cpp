/*
 * Checks how CurrentBus picks a bus from VOXA_DEVICE_BUS. The value "empty" and an unset variable
 * are handled quietly. An unreachable or unknown setting prints a message on standard error and
 * gives a bus that shows no devices. An installed bus wins over the setting.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bus_selection_fixture.h"
#include "environment.h"
#include "platform/devices/device_bus.h"
#include "platform/devices/driver_contract.h"
#include "platform/devices/empty_bus.h"
#include "platform/devices/error_codes.h"

namespace platform {
namespace {

TEST_F(BusSelection, EmptyGivesAnEmptyBusQuietly) {
  testenv::Set("VOXA_DEVICE_BUS", "empty");
  testing::internal::CaptureStderr();
  auto bus = CurrentBus();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(bus);
  EXPECT_NE(dynamic_cast<EmptyBus*>(bus.get()), nullptr);
  ExpectNoDevices(*bus);
  EXPECT_EQ(CurrentBus(), bus);  // chosen once
}

TEST_F(BusSelection, UnsetGivesTheRealSystemQuietly) {
  testenv::Unset("VOXA_DEVICE_BUS");
  testing::internal::CaptureStderr();
  auto bus = CurrentBus();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(bus);
  EXPECT_EQ(dynamic_cast<EmptyBus*>(bus.get()), nullptr);
  RegistryValue value;
  EXPECT_EQ(bus->QueryRegistryValue("SYSTEM\\x", "y", value), platform::SystemError(ERROR_FILE_NOT_FOUND));
}

TEST_F(BusSelection, UnreachableOrUnknownBackendFallsBackWithAMessage) {
  for (const char* setting : {"sim:/nonexistent/voxa-sim.sock", "usb:whatever", "sim:tcp:127.0.0.1:1",
                              "sim:tcp:10.0.0.1:9000"}) {
    SCOPED_TRACE(setting);
    // The chosen bus is kept between calls, so it is cleared before each setting is tried.
    InstallBus(nullptr);
    testenv::Set("VOXA_DEVICE_BUS", setting);
    testing::internal::CaptureStderr();
    auto bus = CurrentBus();
    std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("VOXA_DEVICE_BUS"), std::string::npos) << message;
    EXPECT_NE(message.find(std::string(setting).substr(4)), std::string::npos) << message;
    ASSERT_TRUE(bus);
    ExpectNoDevices(*bus);
  }
}

TEST_F(BusSelection, InstalledBusWinsUntilRemoved) {
  auto installed = std::make_shared<EmptyBus>();
  InstallBus(installed);
  EXPECT_EQ(CurrentBus(), installed);
  InstallBus(nullptr);
  // Once the installed bus is removed, the next call goes back to the setting and gives a
  // different bus.
  EXPECT_NE(CurrentBus(), installed);
}

}  // namespace
}  // namespace platform
