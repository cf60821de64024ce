// The device-change record that the host program hands to the device
// library's ConfigurationChange: a device-interface header (size, device type,
// reserved, class GUID) followed by the interface path at byte 28.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "PXTDFUUpgrade.h"

namespace platform {

class DeviceInterfaceNotification {
 public:
  const PxtDeviceInterfaceNotification* Record() const;
  const void* Data() const { return words_.data(); }
  // The record's own size field: header, path and its NUL.
  std::uint32_t Size() const { return Record()->size; }

 private:
  friend DeviceInterfaceNotification BuildDeviceInterfaceNotification(std::string_view, std::string_view,
                                                                       std::uint32_t);
  std::vector<std::uint32_t> words_;  // 32-bit storage keeps the header fields aligned
};

// An unparsable class GUID leaves the GUID bytes 0. deviceType other than 5
// stands in for other kinds of device-change header (same first two fields).
DeviceInterfaceNotification BuildDeviceInterfaceNotification(
    std::string_view classGuid, std::string_view path, std::uint32_t deviceType = PXT_DEVTYP_DEVICEINTERFACE);

}  // namespace platform
