// Whose a tty or network interface is: the nearest USB device above it, not
// any ancestor. A hub of the family's vendor passes on ports of other makers'
// devices behind it; those are not the terminal's. Told from the sysfs paths
// alone (no lookups, so it holds for a device already gone): below a USB
// device, another USB device is a folder named like one ("1-1.2"; its
// interfaces are "1-1.2:1.0").
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace platform {

// "B-P" or "B-P.P…": digits, a dash, then dot-separated digits.
inline bool IsUsbDeviceName(std::string_view name) {
  const auto dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size()) return false;
  bool digitBefore = false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (i == dash) continue;
    if (std::isdigit(static_cast<unsigned char>(c))) {
      digitBefore = true;
    } else if (c == '.' && i > dash && digitBefore) {
      digitBefore = false;
    } else {
      return false;
    }
  }
  return digitBefore;
}

// True when child lies below the USB device at usbDevicePath with no other
// USB device between them.
inline bool BelongsToUsbDevice(std::string_view childPath, std::string_view usbDevicePath) {
  if (childPath.size() <= usbDevicePath.size() + 1 || childPath.substr(0, usbDevicePath.size()) != usbDevicePath ||
      childPath[usbDevicePath.size()] != '/')
    return false;
  std::string_view rest = childPath.substr(usbDevicePath.size() + 1);
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    if (IsUsbDeviceName(rest.substr(0, slash))) return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

}  // namespace platform
