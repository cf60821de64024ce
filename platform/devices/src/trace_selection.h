// The field trace's part in choosing the bus, per system: the replay of a
// recorded trace as a bus, and the traced wrapper around whatever bus was chosen.
#pragma once

#include <memory>
#include <string>

#include "platform/devices/device_bus.h"

namespace platform {

// The bus that plays the trace at path; null (after saying why on standard
// error) when it cannot be read or the system has no replay.
std::shared_ptr<DeviceBus> CreateReplayBus(const std::string& path);

// bus itself, or bus wrapped in a tracing bus while a trace is being written.
std::shared_ptr<DeviceBus> TracedIfAsked(std::shared_ptr<DeviceBus> bus);

}  // namespace platform
