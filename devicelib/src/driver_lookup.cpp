#include "driver_lookup.h"

#include <array>
#include <cstring>
#include <new>
#include <utility>

#include "device_id.h"
#include "driver_requests.h"
#include "interface_walk.h"
#include "string_descriptor.h"

namespace pxt {

std::uint16_t DescriptorProductId(const std::uint8_t* deviceDescriptor) {
  return static_cast<std::uint16_t>(deviceDescriptor[10] | (deviceDescriptor[11] << 8));
}

std::uint16_t DescriptorBcdDevice(const std::uint8_t* deviceDescriptor) {
  return static_cast<std::uint16_t>(deviceDescriptor[12] | (deviceDescriptor[13] << 8));
}

bool ProductIdAccepted(std::uint16_t productId, std::uint16_t wanted) {
  return wanted == kAnyProductId || (productId & 0xFFF0) == (wanted & 0xFFF0);
}

namespace {

bool SerialMatches(DeviceRef device, std::uint8_t serialIndex, const DeviceIdKey& id) {
  std::array<std::uint8_t, kStringDescriptorCapacity> serial{};
  if (DfuGetStringDescriptor(device, serialIndex, serial.data()) != 0) return false;
  const auto units = StringDescriptorUnits(serial.data(), serial.size());
  return units && UnitsMatchDeviceId(*units, id);
}

DeviceOwner FindAndOpen(const char* interfaceClass, std::uint16_t wanted, const DeviceIdKey& id,
                        std::uint8_t* descriptor) {
  auto bus = platform::CurrentBus();
  DeviceOwner found;
  WalkFamilyInterfaces(*bus, interfaceClass, [&](const platform::InterfaceInfo& info) {
    DeviceOwner device = DeviceOwner::Open(bus, info.path);
    if (!device.IsOpen()) return false;
    std::array<std::uint8_t, kDeviceDescriptorSize> deviceDescriptor{};
    if (DfuGetDeviceDescriptor(device, deviceDescriptor.data()) != 0) return false;
    const std::uint8_t serialIndex = DescriptorSerialIndex(deviceDescriptor.data());
    if (serialIndex == 0 || !ProductIdAccepted(DescriptorProductId(deviceDescriptor.data()), wanted)) return false;
    if (!SerialMatches(device, serialIndex, id)) return false;
    std::memcpy(descriptor, deviceDescriptor.data(), deviceDescriptor.size());
    found = std::move(device);
    return true;
  });
  return found;
}

}  // namespace

DeviceOwner OpenDriverDevice(const char* interfaceClass, const std::uint16_t* productId, const char* deviceId,
                             std::uint8_t* descriptor) {
  if (interfaceClass == nullptr || productId == nullptr || deviceId == nullptr || descriptor == nullptr) return {};
  const DeviceIdKey id = KeyOfNormalisedId(deviceId);
  try {
    return FindAndOpen(interfaceClass, *productId, id, descriptor);
  } catch (const std::bad_alloc&) {
    return {};  // the walk ends as when nothing matches
  }
}

platform::DeviceHandle OpenDriverTerminal(const char* interfaceClass, const std::uint16_t* productId,
                                          const char* deviceId, std::uint8_t* descriptor) {
  return OpenDriverDevice(interfaceClass, productId, deviceId, descriptor).Release();
}

}  // namespace pxt
