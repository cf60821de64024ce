#include "platform/devices/notification.h"

#include <cstddef>
#include <cstring>

#include "platform/devices/guid.h"

namespace platform {

static_assert(offsetof(PxtDeviceInterfaceNotification, name) == 28);

const PxtDeviceInterfaceNotification* DeviceInterfaceNotification::Record() const {
  return reinterpret_cast<const PxtDeviceInterfaceNotification*>(words_.data());
}

DeviceInterfaceNotification BuildDeviceInterfaceNotification(std::string_view classGuid, std::string_view path,
                                                             std::uint32_t deviceType) {
  const std::size_t size = offsetof(PxtDeviceInterfaceNotification, name) + path.size() + 1;
  // Never smaller than the declared record, so every field can be read.
  const std::size_t storage = size > sizeof(PxtDeviceInterfaceNotification) ? size
                                                                            : sizeof(PxtDeviceInterfaceNotification);
  DeviceInterfaceNotification notification;
  notification.words_.assign((storage + 3) / 4, 0);
  auto* record = reinterpret_cast<PxtDeviceInterfaceNotification*>(notification.words_.data());
  record->size = static_cast<std::uint32_t>(size);
  record->deviceType = deviceType;
  if (auto guid = ParseGuid(classGuid)) std::memcpy(record->classGuid, guid->data(), guid->size());
  // The path continues past the declared one-byte array; the storage holds it and its NUL.
  auto* name = reinterpret_cast<char*>(notification.words_.data()) + offsetof(PxtDeviceInterfaceNotification, name);
  std::memcpy(name, path.data(), path.size());
  return notification;
}

}  // namespace platform
