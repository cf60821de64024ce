// Client of a running voxa-sim: the DeviceBus it serves over a Unix socket,
// or over loopback TCP.
#pragma once

#include <memory>
#include <string>

#include "platform/devices/device_bus.h"

namespace platform {

// Connects to the simulator at socketPath; null when it cannot be reached.
std::shared_ptr<DeviceBus> CreateSimClientBus(const std::string& socketPath);
// Connects to the simulator at a loopback endpoint ("127.0.0.1:PORT" or
// "[::1]:PORT"); null when it is not one or cannot be reached.
std::shared_ptr<DeviceBus> CreateSimClientBusTcp(const std::string& endpoint);

}  // namespace platform
