// What a USB device's binary descriptors say, read the one way every reader of
// them shares: a configuration set as the device answers GET_DESCRIPTOR, or
// sysfs's descriptors file (the device descriptor, then each configuration
// set), taken apart descriptor by descriptor.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform {

// Interface classes the terminal's interfaces carry. DFU is an application-
// specific class with its own subclass.
inline constexpr std::uint8_t USB_CLASS_SMART_CARD = 0x0B;
inline constexpr std::uint8_t USB_CLASS_APPLICATION_SPECIFIC = 0xFE;
inline constexpr std::uint8_t USB_SUBCLASS_DFU = 0x01;

inline constexpr bool IsDfuInterface(std::uint8_t interfaceClass, std::uint8_t interfaceSubclass) {
  return interfaceClass == USB_CLASS_APPLICATION_SPECIFIC && interfaceSubclass == USB_SUBCLASS_DFU;
}

// Each descriptor of set in order, bLength bytes each. The walk ends at the
// first one whose bLength is below 2 or runs past the end: after a broken
// length nothing tells a descriptor from data.
std::vector<std::span<const std::uint8_t>> UsbDescriptorsIn(std::span<const std::uint8_t> set);

struct UsbInterfaceClass {
  std::uint8_t interfaceClass = 0;
  std::uint8_t interfaceSubclass = 0;
};

// The class of an interface descriptor; nothing for any other descriptor or
// for one too short to hold its class.
std::optional<UsbInterfaceClass> InterfaceClassOf(std::span<const std::uint8_t> descriptor);

}  // namespace platform
