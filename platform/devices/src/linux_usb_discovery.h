// Terminals on the USB as udev shows them (subsystem usb, device type
// usb_device, idVendor 0780), and the device interfaces the bus publishes for
// each: the vendor driver class for a device with a DFU interface, the
// smart-card reader class for one with a smart-card interface, and the USB
// device class for every one.
#pragma once

#include <libudev.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/devices/device_bus.h"

namespace platform {

struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
  void operator()(udev_queue* q) const { udev_queue_unref(q); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

struct PublishedUsbInterface {
  std::string classGuid;  // upper case, braced
  InterfaceInfo info;
};

struct UsbDeviceRecord {
  std::string sysPath;
  std::string devNode;  // /dev/bus/usb/BBB/DDD
  std::uint16_t productId = 0;
  std::uint16_t bcdDevice = 0;
  std::vector<PublishedUsbInterface> interfaces;
  std::optional<unsigned> netInterface;  // a network adapter: the index of its interface
  // Kept by the bus: that interface has had an IPv4 address since the device came.
  bool addressed = false;
};

// The record of a udev USB device of the family; nothing for any other device.
bool ReadUsbDeviceRecord(udev_device* device, UsbDeviceRecord& record);
// Every present device of the family.
std::vector<UsbDeviceRecord> ListUsbDeviceRecords(udev* context);

// Interface classes found in a device's binary descriptors (device descriptor
// followed by its configuration sets): which of the published classes apply.
struct UsbFunctions {
  bool dfu = false;        // a DFU interface
  bool smartCard = false;  // a smart-card interface
};
UsbFunctions FunctionsInDescriptors(const std::vector<std::uint8_t>& descriptors);

}  // namespace platform
