// Client of a running voxa-sim: the DeviceBus it serves over a Unix socket.
#pragma once

#include <memory>
#include <string>

#include "platform/devices/device_bus.h"

namespace platform {

// Connects to the simulator at socketPath; null when it cannot be reached.
std::shared_ptr<DeviceBus> CreateSimClientBus(const std::string& socketPath);

}  // namespace platform
