// The bus of the real system, per system (linux_system_bus.cpp,
// win_system_bus.cpp): never null; when the system's device layer cannot be
// used, an empty bus after a message that says why.
#pragma once

#include <memory>

#include "platform/devices/device_bus.h"

namespace platform {

std::shared_ptr<DeviceBus> CreateSystemBus();

}  // namespace platform
