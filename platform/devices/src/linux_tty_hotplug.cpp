#include "linux_tty_hotplug.h"

#include "linux_usb_owner.h"
#include "platform/devices/com_port_numbers.h"
#include "platform/devices/driver_contract.h"

namespace platform {

namespace {

// A friendly name that carries no "com" before its port: the library takes
// the first digits after the first "com".
std::string ComPortFriendlyName(std::uint16_t number) { return "USB serial port (COM" + std::to_string(number) + ")"; }

// The known terminal the tty belongs to: the nearest USB device above it.
KnownUsbDevices::iterator TerminalOf(const std::string& ttyPath, KnownUsbDevices& known) {
  for (auto it = known.begin(); it != known.end(); ++it)
    if (BelongsToUsbDevice(ttyPath, it->first)) return it;
  return known.end();
}

void NotifyUsbDeviceClass(std::uint32_t eventCode, const std::vector<PublishedUsbInterface>& interfaces,
                          const UsbNotify& notify) {
  for (const PublishedUsbInterface& p : interfaces)
    if (p.classGuid == VOXA_GUID_USB_DEVICE) notify(eventCode, p);
}

}  // namespace

void NameTerminalComPort(UsbDeviceRecord& record) {
  for (const TerminalComPort& port : ListTerminalComPorts()) {
    if (port.tty.usbSysPath != record.sysPath) continue;
    for (PublishedUsbInterface& p : record.interfaces)
      if (p.classGuid == VOXA_GUID_USB_DEVICE) p.info.friendlyName = ComPortFriendlyName(port.number);
    return;
  }
}

void WatchTerminalTtys(udev_monitor* monitor) { udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr); }

bool OnTerminalTtyEvent(udev_device* device, KnownUsbDevices& known, const UsbNotify& notify) {
  const char* subsystem = udev_device_get_subsystem(device);
  if (subsystem == nullptr || std::string(subsystem) != "tty") return false;
  const char* action = udev_device_get_action(device);
  const char* sysPath = udev_device_get_syspath(device);
  if (action == nullptr || sysPath == nullptr) return true;
  const auto terminal = TerminalOf(sysPath, known);
  if (terminal == known.end()) return true;
  const std::string what(action);
  if (what == "remove") {
    NotifyUsbDeviceClass(kDeviceRemoveComplete, terminal->second.interfaces, notify);
    return true;
  }
  if (what != "add") return true;
  UdevPtr<udev_device> usbDevice(udev_device_new_from_syspath(udev_device_get_udev(device), terminal->first.c_str()));
  UsbDeviceRecord record;
  if (usbDevice && ReadUsbDeviceRecord(usbDevice.get(), record)) {
    record.addressed = terminal->second.addressed;
    terminal->second = std::move(record);
  }
  // Told even when the terminal could not be read again just now: a host
  // that lists the devices on each arrival reads it then.
  NotifyUsbDeviceClass(kDeviceArrival, terminal->second.interfaces, notify);
  return true;
}

}  // namespace platform
