// PXTDFUUpgrade: the shared library is the device library's core linked whole;
// the exports (the six and StopUpgrade) are defined there so that tests can
// link the core directly.
// What is fixed here is the binary shape of the interface the host program
// shares with the library.
#include <cstddef>

#include "PXTDFUUpgrade.h"
#include "platform/devices/device_bus.h"
#include "platform/devices/notification.h"

static_assert(offsetof(PxtDeviceInterfaceNotification, deviceType) == 4);
static_assert(offsetof(PxtDeviceInterfaceNotification, classGuid) == 12);
static_assert(offsetof(PxtDeviceInterfaceNotification, name) == 28, "the interface path starts at byte 28");
// The platform builds and delivers the record by its own layout and numbers.
static_assert(offsetof(PxtDeviceInterfaceNotification, size) == platform::kNotificationSizeOffset);
static_assert(offsetof(PxtDeviceInterfaceNotification, deviceType) == platform::kNotificationTypeOffset);
static_assert(offsetof(PxtDeviceInterfaceNotification, classGuid) == platform::kNotificationGuidOffset);
static_assert(offsetof(PxtDeviceInterfaceNotification, name) == platform::kNotificationPathOffset);
static_assert(PXT_DEVTYP_DEVICEINTERFACE == platform::kDeviceTypeInterface);
static_assert(PXT_DEVICE_ARRIVAL == platform::kDeviceArrival);
static_assert(PXT_DEVICE_REMOVE_COMPLETE == platform::kDeviceRemoveComplete);
static_assert(sizeof(PackageEntry::name) == 101);
