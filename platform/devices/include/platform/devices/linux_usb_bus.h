// The real system on Linux: terminals on the USB found and watched with udev,
// driven with libusb-1.0 through the driver request mapping.
#pragma once

#include <memory>

#include "platform/devices/device_bus.h"

namespace platform {

// Where device changes come from. Detect: udev's events where its daemon runs,
// else the device list compared a few times a second (containers, WSL without
// systemd: libudev's monitor there never delivers).
enum class DeviceChangeSource { Detect, UdevMonitor, DeviceListPolling };

// Null when udev cannot be used at all.
std::shared_ptr<DeviceBus> CreateLinuxUsbBus(DeviceChangeSource source = DeviceChangeSource::Detect);

// The rules file that gives the desktop user access to the terminals.
inline constexpr const char* VOXA_UDEV_RULES_NAME = "70-voxa-terminals.rules";

}  // namespace platform
