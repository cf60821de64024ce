/*
 * Splits a USB descriptor set into its descriptors by each one's leading length byte, and reads
 * the class and subclass of an interface descriptor.
 */
#include "platform/devices/usb_descriptors.h"

#include "platform/devices/usb_device_port.h"

namespace platform {
namespace {

constexpr std::size_t kInterfaceDescriptorLength = 9;
constexpr std::size_t kInterfaceClassOffset = 5;
constexpr std::size_t kInterfaceSubclassOffset = 6;

}  // namespace

std::vector<std::span<const std::uint8_t>> UsbDescriptorsIn(std::span<const std::uint8_t> set) {
  std::vector<std::span<const std::uint8_t>> descriptors;
  for (std::size_t at = 0; at + 2 <= set.size();) {
    const std::size_t length = set[at];
    // Stops at the first length below 2 or one running past the end, keeping the descriptors
    // before it; lengths 9 then 0 yield one span.
    if (length < 2 || length > set.size() - at) break;
    descriptors.push_back(set.subspan(at, length));
    at += length;
  }
  return descriptors;
}

std::optional<UsbInterfaceClass> InterfaceClassOf(std::span<const std::uint8_t> descriptor) {
  // Only a full interface descriptor of at least 9 bytes qualifies; shorter ones or other types
  // give nullopt.
  if (descriptor.size() < kInterfaceDescriptorLength || descriptor[1] != USB_DT_INTERFACE) return std::nullopt;
  return UsbInterfaceClass{descriptor[kInterfaceClassOffset], descriptor[kInterfaceSubclassOffset]};
}

}  // namespace platform
