// The real system's bus on Windows: SetupAPI, the vendor driver, the registry.
#include "platform/devices/win_device_bus.h"
#include "system_bus.h"

namespace platform {

std::shared_ptr<DeviceBus> CreateSystemBus() { return CreateWindowsBus(); }

}  // namespace platform
