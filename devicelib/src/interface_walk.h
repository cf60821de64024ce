// The walk over present device interfaces of one class that every lookup of
// the library shares, with the test that a device belongs to the family.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/devices/device_bus.h"

namespace pxt {

// The first hardware-ID string, lower-cased, contains "vid_0780".
bool IsFamilyHardwareId(std::string_view hardwareId);

// Visits the family's present interfaces of classGuid in enumeration order until
// visit returns true. 0, or the bus's error when the set cannot be obtained.
using InterfaceVisitor = std::function<bool(const platform::InterfaceInfo&)>;
std::uint32_t WalkFamilyInterfaces(platform::DeviceBus& bus, const char* classGuid, const InterfaceVisitor& visit);

// A device handle for driver requests that closes itself.
class DriverHandle {
 public:
  // Opens path on bus exclusively; IsOpen() tells whether that worked.
  DriverHandle(std::shared_ptr<platform::DeviceBus> bus, const std::string& path);
  // Takes over a handle of the current bus, e.g. one OpenDriverTerminal returned.
  explicit DriverHandle(platform::DeviceHandle handle);
  ~DriverHandle();
  DriverHandle(const DriverHandle&) = delete;
  DriverHandle& operator=(const DriverHandle&) = delete;

  bool IsOpen() const { return handle_ != platform::kInvalidDevice; }
  platform::DeviceHandle Get() const { return handle_; }
  // Hands the open handle over; the caller closes it.
  platform::DeviceHandle Release();

 private:
  std::shared_ptr<platform::DeviceBus> bus_;
  platform::DeviceHandle handle_ = platform::kInvalidDevice;
};

}  // namespace pxt
