// The client bus over loopback TCP against a running voxa-sim (started by
// with_voxa_sim.sh, which names it in VOXA_DEVICE_BUS): the same program runs
// on Linux and, built for Windows, under Wine against the Linux simulator.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/devices/device_bus.h"
#include "platform/devices/driver_contract.h"
#include "platform/devices/empty_bus.h"

namespace platform {
namespace {

class SimOverTcp : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* setting = std::getenv("VOXA_DEVICE_BUS");
    ASSERT_NE(setting, nullptr) << "run through with_voxa_sim.sh";
    ASSERT_EQ(std::string(setting).rfind("sim:tcp:", 0), 0u) << setting;
    bus_ = CurrentBus();
    ASSERT_EQ(dynamic_cast<EmptyBus*>(bus_.get()), nullptr) << "the simulator at " << setting << " was not reached";
  }

  std::shared_ptr<DeviceBus> bus_;
};

TEST_F(SimOverTcp, ListsTheTerminalAndAnswersItsDriverRequests) {
  std::vector<InterfaceInfo> found;
  ASSERT_EQ(bus_->ListInterfaces(VOXA_GUID_VENDOR_DRIVER, found), std::error_code());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0].path.find("0123456789abcdef"), std::string::npos) << found[0].path;
  EXPECT_NE(found[0].hardwareId.find("PID_1300"), std::string::npos) << found[0].hardwareId;

  DeviceHandle handle = kInvalidDevice;
  ASSERT_EQ(bus_->Open(found[0].path, handle), std::error_code());
  DeviceHandle second = kInvalidDevice;
  EXPECT_EQ(bus_->Open(found[0].path, second), platform::SystemError(32u));  // held by the first open
  EXPECT_EQ(second, kInvalidDevice);

  std::uint8_t state = 0xFF;
  std::uint32_t returned = 0;
  ASSERT_EQ(bus_->IoControl(handle, IOCTL_DFU_GETSTATE, nullptr, 0, &state, 1, returned), std::error_code());
  EXPECT_EQ(returned, 1u);
  EXPECT_EQ(state, DFU_STATE_APP_IDLE);

  std::uint8_t descriptor[18] = {};
  ASSERT_EQ(
      bus_->IoControl(handle, IOCTL_DFU_GET_DEVICE_DESCRIPTOR, nullptr, 0, descriptor, sizeof descriptor, returned),
      std::error_code());
  ASSERT_EQ(returned, sizeof descriptor);
  EXPECT_EQ(descriptor[8] | descriptor[9] << 8, 0x0780);   // idVendor
  EXPECT_EQ(descriptor[10] | descriptor[11] << 8, 0x1300);  // idProduct

  EXPECT_EQ(bus_->Close(handle), std::error_code());
  DeviceHandle again = kInvalidDevice;
  ASSERT_EQ(bus_->Open(found[0].path, again), std::error_code());  // free once closed
  EXPECT_EQ(bus_->Close(again), std::error_code());
}

}  // namespace
}  // namespace platform
