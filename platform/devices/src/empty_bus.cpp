#include "platform/devices/empty_bus.h"

#include <atomic>

#include "platform/devices/error_codes.h"

namespace platform {

std::uint32_t EmptyBus::ListInterfaces(const std::string& /*classGuid*/, std::vector<InterfaceInfo>& out) {
  out.clear();
  return ERROR_SUCCESS;
}

std::uint32_t EmptyBus::Open(const std::string& /*path*/, DeviceHandle& handle) {
  handle = kInvalidDevice;
  return ERROR_FILE_NOT_FOUND;
}

std::uint32_t EmptyBus::IoControl(DeviceHandle /*handle*/, std::uint32_t /*code*/, const void* /*input*/,
                                  std::uint32_t /*inputLength*/, void* /*output*/, std::uint32_t /*outputCapacity*/,
                                  std::uint32_t& bytesReturned) {
  bytesReturned = 0;
  return ERROR_DEVICE_NOT_CONNECTED;  // no handle of this bus can be open
}

std::uint32_t EmptyBus::Close(DeviceHandle /*handle*/) { return ERROR_INVALID_PARAMETER; }

std::uint32_t EmptyBus::QueryRegistryValue(const std::string& /*keyPath*/, const std::string& /*valueName*/,
                                           RegistryValue& /*value*/) {
  return ERROR_FILE_NOT_FOUND;
}

Subscription EmptyBus::Subscribe(const std::string& /*classGuid*/, DeviceChangeCallback /*callback*/) {
  // Nothing ever arrives, but each subscriber still gets its own token.
  static std::atomic<Subscription> next{1};
  return next.fetch_add(1);
}

void EmptyBus::Unsubscribe(Subscription /*subscription*/) {}

}  // namespace platform
