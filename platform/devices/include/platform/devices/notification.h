// The device-change record that the host program hands to the device
// library's ConfigurationChange: the system's device-interface header (size,
// device type, reserved, class GUID) followed by the interface path at byte 28.
// The library declares the record in its exported header and checks there
// that its layout is this one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

struct PxtDeviceInterfaceNotification;  // the device library's name for the record

namespace platform {

inline constexpr std::uint32_t kDeviceTypeInterface = 5;  // the header's device type for a device interface
inline constexpr std::size_t kNotificationSizeOffset = 0;
inline constexpr std::size_t kNotificationTypeOffset = 4;
inline constexpr std::size_t kNotificationGuidOffset = 12;
inline constexpr std::size_t kNotificationPathOffset = 28;

class DeviceInterfaceNotification {
 public:
  const PxtDeviceInterfaceNotification* Record() const;
  const void* Data() const { return words_.data(); }
  // The record's own size field: header, path and its NUL.
  std::uint32_t Size() const { return words_.empty() ? 0 : words_[kNotificationSizeOffset / 4]; }

 private:
  friend DeviceInterfaceNotification BuildDeviceInterfaceNotification(std::string_view, std::string_view,
                                                                       std::uint32_t);
  std::vector<std::uint32_t> words_;  // 32-bit storage keeps the header fields aligned
};

// An unparsable class GUID leaves the GUID bytes 0. deviceType other than 5
// stands in for other kinds of device-change header (same first two fields).
DeviceInterfaceNotification BuildDeviceInterfaceNotification(std::string_view classGuid, std::string_view path,
                                                             std::uint32_t deviceType = kDeviceTypeInterface);

}  // namespace platform
