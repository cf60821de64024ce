/*
 * Lists the bus's interfaces of one class and hands the visitor only those whose lower-cased
 * hardware ID contains the family text, in the order the bus listed them.
 */
#include "interface_walk.h"

#include <string>
#include <vector>

#include "device_id.h"

namespace pxt {

bool IsFamilyHardwareId(std::string_view hardwareId) {
  return ToLowerText(hardwareId).find("vid_0780") != std::string::npos;
}

std::error_code WalkFamilyInterfaces(platform::DeviceBus& bus, const char* classGuid, const InterfaceVisitor& visit) {
  std::vector<platform::InterfaceInfo> interfaces;
  if (const std::error_code error = bus.ListInterfaces(classGuid, interfaces)) return error;
  for (const auto& info : interfaces) {
    if (!IsFamilyHardwareId(info.hardwareId)) continue;
    // A visitor returning true ends the walk early; success comes back whether or not any
    // interface matched.
    if (visit(info)) break;
  }
  return {};
}

}  // namespace pxt
