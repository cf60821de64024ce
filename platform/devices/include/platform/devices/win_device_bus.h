// The device bus on the Windows system: SetupAPI for listing, the vendor
// driver's handle and I/O controls, the registry, device notifications.
#pragma once

#include <memory>

#include "platform/devices/device_bus.h"

namespace platform {

struct WinSystemCalls;

// On the system's own calls, reading registry values under HKEY_LOCAL_MACHINE.
std::shared_ptr<DeviceBus> CreateWindowsBus();
// On the given calls (tests: a simulated driver) and registry root (an HKEY).
std::shared_ptr<DeviceBus> CreateWindowsBus(const WinSystemCalls& calls, void* registryRoot);

}  // namespace platform
