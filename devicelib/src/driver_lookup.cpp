/*
 * Finds one terminal under the vendor driver by walking the interfaces of a class on the current
 * bus. Each candidate is opened, its device descriptor is read, and it is filtered by product id
 * and then by serial number or USB port. The public entry points fill a Wanted and go through
 * GuardedFindAndOpen, which turns an allocation failure into a closed owner. The match's owner is
 * moved out of the walk, and its descriptor and port are copied to the caller.
 */
#include "driver_lookup.h"

#include <array>
#include <cstring>
#include <new>
#include <utility>

#include "device_id.h"
#include "driver_requests.h"
#include "interface_walk.h"
#include "platform/devices/driver_contract.h"
#include "string_descriptor.h"

namespace pxt {

// idProduct sits little-endian at bytes 10-11 of the standard device descriptor; bcdDevice follows
// at 12-13.
std::uint16_t DescriptorProductId(const std::uint8_t* deviceDescriptor) {
  return static_cast<std::uint16_t>(deviceDescriptor[10] | (deviceDescriptor[11] << 8));
}

std::uint16_t DescriptorBcdDevice(const std::uint8_t* deviceDescriptor) {
  return static_cast<std::uint16_t>(deviceDescriptor[12] | (deviceDescriptor[13] << 8));
}

bool ProductIdAccepted(std::uint16_t productId, std::uint16_t wanted) {
  // 0xDF52 against 0xDF55: both mask to 0xDF50, so it is accepted.
  return wanted == kAnyProductId || (productId & 0xFFF0) == (wanted & 0xFFF0);
}

namespace {

bool SerialMatches(DeviceRef device, std::uint8_t serialIndex, const DeviceIdKey& id) {
  std::array<std::uint8_t, kStringDescriptorCapacity> serial{};
  // A failed read counts as no match; the raw descriptor is decoded into units before it is
  // compared with the key.
  if (DfuGetStringDescriptor(device, serialIndex, serial.data())) return false;
  const auto units = StringDescriptorUnits(serial.data(), serial.size());
  return units && UnitsMatchDeviceId(*units, id);
}

// What a lookup asks of a device besides its product id.
struct Wanted {
  std::uint16_t productId = kAnyProductId;
  const DeviceIdKey* id = nullptr;
  const std::optional<std::string>* port = nullptr;  // also accepted: any serial number in this USB port
};

bool InWantedPort(const platform::InterfaceInfo& info, const Wanted& wanted) {
  // The port only counts when a port was passed and is known; OpenDriverDevice passes none, so
  // there only the serial number decides.
  return wanted.port != nullptr && wanted.port->has_value() && info.location == *wanted.port;
}

DeviceOwner FindAndOpen(const char* interfaceClass, const Wanted& wanted, std::uint8_t* descriptor,
                        std::optional<std::string>* location) {
  auto bus = platform::CurrentBus();
  DeviceOwner found;
  WalkFamilyInterfaces(*bus, interfaceClass, [&](const platform::InterfaceInfo& info) {
    // A device that cannot be opened returns false, so this interface is passed over.
    DeviceOwner device = DeviceOwner::Open(bus, info.path);
    if (!device.IsOpen()) return false;
    std::array<std::uint8_t, kDeviceDescriptorSize> deviceDescriptor{};
    if (DfuGetDeviceDescriptor(device, deviceDescriptor.data())) return false;
    if (!ProductIdAccepted(DescriptorProductId(deviceDescriptor.data()), wanted.productId)) return false;
    if (!InWantedPort(info, wanted)) {
      const std::uint8_t serialIndex = DescriptorSerialIndex(deviceDescriptor.data());
      // Index 0 means the device names no serial string; outside the wanted port it is then
      // rejected. Both callers set wanted.id.
      if (serialIndex == 0 || !SerialMatches(device, serialIndex, *wanted.id)) return false;
    }
    // The descriptor and location are written only for the match, so on no match the caller's
    // buffers are left as they were.
    std::memcpy(descriptor, deviceDescriptor.data(), deviceDescriptor.size());
    if (location != nullptr) *location = info.location;
    // The move keeps the handle open after the lambda's local owner goes away.
    found = std::move(device);
    return true;
  });
  return found;
}

DeviceOwner GuardedFindAndOpen(const char* interfaceClass, const Wanted& wanted, std::uint8_t* descriptor,
                               std::optional<std::string>* location) {
  // When the exception unwinds, any owner already held in FindAndOpen's found is destroyed, so
  // nothing opened stays open.
  try {
    return FindAndOpen(interfaceClass, wanted, descriptor, location);
  } catch (const std::bad_alloc&) {
    return {};  // the walk ends as when nothing matches
  }
}

}  // namespace

DeviceOwner OpenDriverDevice(const char* interfaceClass, const std::uint16_t* productId, const char* deviceId,
                             std::uint8_t* descriptor, std::optional<std::string>* location) {
  // Any null argument gives a closed owner before the bus is touched; location alone may be null.
  if (interfaceClass == nullptr || productId == nullptr || deviceId == nullptr || descriptor == nullptr) return {};
  // The key is built once for the call; Wanted only points at it, so it must outlive the walk.
  const DeviceIdKey id = KeyOfNormalisedId(deviceId);
  return GuardedFindAndOpen(interfaceClass, Wanted{*productId, &id, nullptr}, descriptor, location);
}

DeviceOwner OpenLoaderOf(const RunTerminal& terminal, std::uint8_t* descriptor) {
  // An empty location leaves the serial number as the only way to match.
  return GuardedFindAndOpen(VOXA_GUID_VENDOR_DRIVER, Wanted{static_cast<std::uint16_t>(VOXA_DFU_PRODUCT_ID), &terminal.deviceId, &terminal.location},
                            descriptor, nullptr);
}

platform::DeviceHandle OpenDriverTerminal(const char* interfaceClass, const std::uint16_t* productId,
                                          const char* deviceId, std::uint8_t* descriptor) {
  // Release hands the handle to the caller, so the temporary owner's destructor does not close it.
  return OpenDriverDevice(interfaceClass, productId, deviceId, descriptor).Release();
}

}  // namespace pxt
