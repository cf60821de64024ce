// Device changes found by comparing device lists: where udev's daemon does not
// run (a container, WSL without systemd) its monitor never delivers, so the
// bus lists the devices now and then and tells what changed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "linux_tty_hotplug.h"
#include "linux_usb_discovery.h"

namespace platform {

struct UsbNotice {
  std::uint32_t eventCode;  // arrival or removal complete
  std::string classGuid;
  std::string path;
};

// Whether a network interface has an IPv4 address now.
using AddressCheck = std::function<bool(unsigned interfaceIndex)>;

// Called as the bus tells of record's arrival (before: the record it replaces,
// if any): a network adapter whose interface has an address now, or had one
// under the same interface before, has been announced reachable; its next
// address is then no arrival (a DHCP renewal, an address change).
void NoteAddressed(UsbDeviceRecord& record, const UsbDeviceRecord* before, const AddressCheck& hasAddress);

// One notice per interface the device publishes.
void NoticeEach(std::uint32_t eventCode, const UsbDeviceRecord& record, std::vector<UsbNotice>& notices);

// The devices present now against those known: a device gone, or replaced by
// another at its port (a new device node: it re-enumerated between two looks),
// is removed; a new one arrives; one whose interfaces changed (its tty or
// network interface came or went) tells the change as a udev event of that
// tty or interface would. known becomes the present list; the devices gone
// are returned.
std::vector<UsbDeviceRecord> FollowDeviceList(KnownUsbDevices& known, std::vector<UsbDeviceRecord> present,
                                              const AddressCheck& hasAddress, std::vector<UsbNotice>& notices);

}  // namespace platform
