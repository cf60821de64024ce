// Placeholder until the voxa-sim client lands: no simulator can be reached.
#include "platform/devices/sim_client_bus.h"

namespace platform {

std::shared_ptr<DeviceBus> CreateSimClientBus(const std::string& /*socketPath*/) { return nullptr; }

}  // namespace platform
