// Whose a tty or network interface is: the nearest USB device above it, not
// any ancestor. A hub of the family's vendor passes on ports of other makers'
// devices behind it; those are not the terminal's.
#pragma once

#include <libudev.h>

#include <cstring>

namespace platform {

// The nearest usb_device above child, or nullptr. Owned by child.
inline udev_device* OwningUsbDevice(udev_device* child) {
  return udev_device_get_parent_with_subsystem_devtype(child, "usb", "usb_device");
}

inline bool BelongsToUsbDevice(udev_device* child, udev_device* usbDevice) {
  udev_device* owner = OwningUsbDevice(child);
  const char* ownerPath = owner != nullptr ? udev_device_get_syspath(owner) : nullptr;
  const char* wanted = udev_device_get_syspath(usbDevice);
  return ownerPath != nullptr && wanted != nullptr && std::strcmp(ownerPath, wanted) == 0;
}

}  // namespace platform
