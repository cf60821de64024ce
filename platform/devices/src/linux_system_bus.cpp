// The real system's bus on Linux: udev for listing and changes, libusb for the
// driver requests.
#include <cstdio>

#include "platform/devices/empty_bus.h"
#include "platform/devices/linux_usb_bus.h"
#include "system_bus.h"

namespace platform {

std::shared_ptr<DeviceBus> CreateSystemBus() {
  if (auto bus = CreateLinuxUsbBus()) return bus;
  std::fprintf(stderr, "The USB device layer (udev, libusb) cannot be used; no terminals will be found\n");
  return std::make_shared<EmptyBus>();
}

}  // namespace platform
