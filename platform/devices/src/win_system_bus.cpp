// The real system's bus on Windows.
#include <cstdio>

#include "platform/devices/empty_bus.h"
#include "system_bus.h"

namespace platform {

std::shared_ptr<DeviceBus> CreateSystemBus() {
  std::fprintf(stderr, "The Windows device bus is not built yet; no terminals will be found\n");
  return std::make_shared<EmptyBus>();
}

}  // namespace platform
