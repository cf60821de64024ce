// The walk over present device interfaces of one class that every lookup of
// the library shares, with the test that a device belongs to the family.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <system_error>

#include "platform/devices/device_bus.h"

namespace pxt {

// The first hardware-ID string, lower-cased, contains "vid_0780".
bool IsFamilyHardwareId(std::string_view hardwareId);

// Visits the family's present interfaces of classGuid in enumeration order until
// visit returns true. Success, or the bus's error when the set cannot be obtained.
using InterfaceVisitor = std::function<bool(const platform::InterfaceInfo&)>;
std::error_code WalkFamilyInterfaces(platform::DeviceBus& bus, const char* classGuid, const InterfaceVisitor& visit);

}  // namespace pxt
