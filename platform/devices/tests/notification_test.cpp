/*
 * Checks the byte layout that BuildDeviceInterfaceNotification gives a device-interface
 * notification. The layout is a 32-bit size, a 32-bit type, a zero word, the 16 GUID bytes at
 * offset 12, and the path as a zero-terminated string from offset 28. Record() must point at the
 * first byte of Data().
 */
#include "platform/devices/notification.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/devices/driver_contract.h"
#include "platform/devices/guid.h"

namespace platform {
namespace {

// Copies the 32-bit word out of the buffer in native byte order, so an offset with any alignment
// can be read.
std::uint32_t FieldAt(const void* data, std::size_t offset) {
  std::uint32_t value = 0;
  std::memcpy(&value, static_cast<const char*>(data) + offset, sizeof value);
  return value;
}

TEST(DeviceInterfaceNotification, LaysOutHeaderGuidAndPath) {
  const std::string path = R"(\\?\usb#vid_0780&pid_1300#0123456789abcdef#{a5dcbf10-6530-11d2-901f-00c04fb951ed})";
  auto notification = BuildDeviceInterfaceNotification(VOXA_GUID_USB_DEVICE, path);
  const void* data = notification.Data();
  // The size word counts the whole record: 28 bytes before the path, then the path's characters,
  // then its terminating zero.
  EXPECT_EQ(FieldAt(data, 0), 28u + path.size() + 1);
  EXPECT_EQ(notification.Size(), 28u + path.size() + 1);
  EXPECT_EQ(FieldAt(data, 4), 5u);
  EXPECT_EQ(FieldAt(data, 8), 0u);
  GuidBytes guid{};
  std::memcpy(guid.data(), static_cast<const char*>(data) + 12, guid.size());
  EXPECT_EQ(guid, *ParseGuid(VOXA_GUID_USB_DEVICE));
  EXPECT_EQ(std::string(static_cast<const char*>(data) + 28), path);
  // The library reads the record where the data starts.
  EXPECT_EQ(static_cast<const void*>(notification.Record()), data);
}

TEST(DeviceInterfaceNotification, EmptyPathAndOtherDeviceType) {
  auto notification = BuildDeviceInterfaceNotification(VOXA_GUID_USB_DEVICE, "", 2);
  // With an empty path, only the terminator follows the 28 fixed bytes: 28 + 0 + 1 = 29.
  EXPECT_EQ(notification.Size(), 29u);
  EXPECT_EQ(FieldAt(notification.Data(), kNotificationTypeOffset), 2u);
  EXPECT_EQ(static_cast<const char*>(notification.Data())[kNotificationPathOffset], '\0');
}

}  // namespace
}  // namespace platform
