// The field trace's writer is not built for Windows yet (docs/windows.md):
// nothing is traced there, and a replay is refused with the reason.
#include <cstdio>

#include "trace_selection.h"

namespace platform {

std::shared_ptr<DeviceBus> CreateReplayBus(const std::string& path) {
  std::fprintf(stderr, "VOXA_DEVICE_BUS: replay:%s: traces are replayed on Linux only so far; "
               "no devices will be found\n", path.c_str());
  return nullptr;
}

std::shared_ptr<DeviceBus> TracedIfAsked(std::shared_ptr<DeviceBus> bus) { return bus; }

}  // namespace platform
