// The virtual COM port of a terminal on the Linux bus: its USB device class
// interface carries the friendly name "USB serial port (COMn)" while the
// terminal has a tty, and the tty coming or going is told as the arrival or
// removal of that interface (the tty appears only after the USB device).
#pragma once

#include <libudev.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "linux_usb_discovery.h"

namespace platform {

// Sets the friendly name of the record's USB device class interface when the
// terminal has a tty.
void NameTerminalComPort(UsbDeviceRecord& record);

// The monitor also hears ttys.
void WatchTerminalTtys(udev_monitor* monitor);

using KnownUsbDevices = std::map<std::string, UsbDeviceRecord>;  // by sysfs path
using UsbNotify = std::function<void(std::uint32_t eventCode, const PublishedUsbInterface& published)>;

// A udev event of a tty: true when it was one (handled here). A tty of a
// known terminal's own re-reads the terminal (arrival with its COM port) or,
// when it goes, removes its USB device class interface.
bool OnTerminalTtyEvent(udev_device* device, KnownUsbDevices& known, const UsbNotify& notify);

}  // namespace platform
