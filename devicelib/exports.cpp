// PXTDFUUpgrade: the shared library is the device library's core linked whole;
// the exports (the six and StopUpgrade) are defined there so that tests can
// link the core directly.
// What is fixed here is the binary shape of the interface the host program
// shares with the library.
#include <cstddef>

#include "PXTDFUUpgrade.h"

static_assert(offsetof(PxtDeviceInterfaceNotification, deviceType) == 4);
static_assert(offsetof(PxtDeviceInterfaceNotification, classGuid) == 12);
static_assert(offsetof(PxtDeviceInterfaceNotification, name) == 28, "the interface path starts at byte 28");
static_assert(sizeof(PackageEntry::name) == 101);
