/*
 * Builds Windows-style USB names: an interface path in lowercase, a hardware ID in uppercase hex,
 * and an instance ID derived from an FNV-1a hash of a seed.
 */
#include "platform/devices/usb_names.h"
#include "platform/text/letter_case.h"

#include <cstdio>

namespace platform {

std::string UsbInterfacePath(std::uint16_t vendorId, std::uint16_t productId, std::string_view instance,
                             std::string_view classGuid) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "\\\\?\\usb#vid_%04x&pid_%04x#", vendorId, productId);
  std::string path = prefix;
  path.append(instance).append("#").append(classGuid);
  // The whole path is lowercased, instance and class GUID included.
  return ToLowerText(path);
}

std::string UsbHardwareId(std::uint16_t vendorId, std::uint16_t productId, std::uint16_t bcdDevice) {
  char text[48];
  std::snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X&REV_%04X", vendorId, productId, bcdDevice);
  return text;
}

std::string GeneratedUsbInstance(std::string_view seed) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  // The hash is deterministic, so the same seed always yields the same instance text.
  for (char c : seed) hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
  char generated[32];
  std::snprintf(generated, sizeof generated, "6&%x&0&1", hash);
  return generated;
}

}  // namespace platform
