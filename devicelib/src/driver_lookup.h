// Finding and opening one terminal through the vendor driver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "device_id.h"
#include "device_owner.h"

namespace pxt {

inline constexpr std::size_t kDeviceDescriptorSize = 18;
inline constexpr std::uint16_t kAnyProductId = 0xFFFF;

// USB device descriptor fields the library uses.
std::uint16_t DescriptorProductId(const std::uint8_t* deviceDescriptor);
std::uint16_t DescriptorBcdDevice(const std::uint8_t* deviceDescriptor);
inline std::uint8_t DescriptorProductIndex(const std::uint8_t* deviceDescriptor) { return deviceDescriptor[15]; }
inline std::uint8_t DescriptorSerialIndex(const std::uint8_t* deviceDescriptor) { return deviceDescriptor[16]; }

// 0xFFFF accepts any product; otherwise the ids must agree above the low four
// bits (0xDF55 accepts 0xDF50 to 0xDF5F).
bool ProductIdAccepted(std::uint16_t productId, std::uint16_t wanted);

// Opens the first terminal on interfaceClass whose product id passes and whose
// serial number equals deviceId (16 characters, upper-cased), exclusively, on
// the bus in force. descriptor (18 bytes) receives its USB device descriptor,
// location (if given) the USB port the bus names for it. A closed owner when
// none matches.
DeviceOwner OpenDriverDevice(const char* interfaceClass, const std::uint16_t* productId, const char* deviceId,
                             std::uint8_t* descriptor, std::optional<std::string>* location = nullptr);

// The terminal a run is about: its device id, and the USB port it was found in
// when the bus names one.
struct RunTerminal {
  DeviceIdKey deviceId;
  std::optional<std::string> location;
};

// Opens the run's terminal in DFU mode under the vendor driver: a device of
// the DFU product id that reports the device id as its serial number, or that
// sits in the terminal's USB port whatever serial number it reports (a loader
// may report another one, or none).
DeviceOwner OpenLoaderOf(const RunTerminal& terminal, std::uint8_t* descriptor);

// The same for a caller outside the library's owners: the handle is the bus
// in force's and the caller closes it. kInvalidDevice when none matches.
platform::DeviceHandle OpenDriverTerminal(const char* interfaceClass, const std::uint16_t* productId,
                                          const char* deviceId, std::uint8_t* descriptor);

}  // namespace pxt
