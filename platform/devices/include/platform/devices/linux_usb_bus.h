// The real system on Linux: terminals on the USB found and watched with udev,
// driven with libusb-1.0 through the driver request mapping.
#pragma once

#include <memory>

#include "platform/devices/device_bus.h"

namespace platform {

// Null when udev cannot be used at all.
std::shared_ptr<DeviceBus> CreateLinuxUsbBus();

// The rules file that gives the desktop user access to the terminals.
inline constexpr const char* VOXA_UDEV_RULES_NAME = "70-voxa-terminals.rules";

}  // namespace platform
