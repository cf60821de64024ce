// What the tests of the bus choice share: a fixture that starts each test
// from the setting, and the check that a bus shows no device at all.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "environment.h"
#include "platform/devices/device_bus.h"
#include "platform/devices/driver_contract.h"
#include "platform/devices/error_codes.h"

namespace platform {

// Each test starts from the setting, with the variable as the test sets it.
class BusSelection : public ::testing::Test {
 protected:
  BusSelection() { InstallBus(nullptr); }
  ~BusSelection() override {
    testenv::Unset("VOXA_DEVICE_BUS");
    InstallBus(nullptr);
  }
};

inline void ExpectNoDevices(DeviceBus& bus) {
  std::vector<InterfaceInfo> found{InterfaceInfo{}};
  EXPECT_EQ(bus.ListInterfaces(VOXA_GUID_VENDOR_DRIVER, found), std::error_code());
  EXPECT_TRUE(found.empty());
  DeviceHandle handle = 7;
  EXPECT_EQ(bus.Open(R"(\\?\usb#vid_0780&pid_1300#1#{a5dcbf10-6530-11d2-901f-00c04fb951ed})", handle),
            platform::SystemError(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(handle, kInvalidDevice);
  RegistryValue value;
  EXPECT_EQ(bus.QueryRegistryValue("SYSTEM\\x", "y", value), platform::SystemError(ERROR_FILE_NOT_FOUND));
}

}  // namespace platform
