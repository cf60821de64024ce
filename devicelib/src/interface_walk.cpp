#include "interface_walk.h"

#include <string>
#include <vector>

#include "device_id.h"

namespace pxt {

bool IsFamilyHardwareId(std::string_view hardwareId) {
  return ToLowerText(hardwareId).find("vid_0780") != std::string::npos;
}

std::uint32_t WalkFamilyInterfaces(platform::DeviceBus& bus, const char* classGuid, const InterfaceVisitor& visit) {
  std::vector<platform::InterfaceInfo> interfaces;
  const std::uint32_t status = bus.ListInterfaces(classGuid, interfaces);
  if (status != 0) return status;
  for (const auto& info : interfaces) {
    if (!IsFamilyHardwareId(info.hardwareId)) continue;
    if (visit(info)) break;
  }
  return 0;
}

}  // namespace pxt
