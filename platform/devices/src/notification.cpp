#include "platform/devices/notification.h"

#include <cstring>

#include "platform/devices/guid.h"

namespace platform {

const PxtDeviceInterfaceNotification* DeviceInterfaceNotification::Record() const {
  return reinterpret_cast<const PxtDeviceInterfaceNotification*>(words_.data());
}

DeviceInterfaceNotification BuildDeviceInterfaceNotification(std::string_view classGuid, std::string_view path,
                                                             std::uint32_t deviceType) {
  const std::size_t size = kNotificationPathOffset + path.size() + 1;
  // Never shorter than the header and a one-byte path, so every field can be read.
  const std::size_t storage = size > kNotificationPathOffset + 4 ? size : kNotificationPathOffset + 4;
  DeviceInterfaceNotification notification;
  notification.words_.assign((storage + 3) / 4, 0);
  notification.words_[kNotificationSizeOffset / 4] = static_cast<std::uint32_t>(size);
  notification.words_[kNotificationTypeOffset / 4] = deviceType;
  auto* bytes = reinterpret_cast<unsigned char*>(notification.words_.data());
  if (auto guid = ParseGuid(classGuid)) std::memcpy(bytes + kNotificationGuidOffset, guid->data(), guid->size());
  // The path and its NUL (the storage is zeroed) follow the header.
  std::memcpy(bytes + kNotificationPathOffset, path.data(), path.size());
  return notification;
}

}  // namespace platform
