#include "platform/devices/empty_bus.h"

#include <atomic>

#include "platform/devices/error_codes.h"

namespace platform {

std::error_code EmptyBus::ListInterfaces(const std::string& /*classGuid*/, std::vector<InterfaceInfo>& out) {
  out.clear();
  return {};
}

std::error_code EmptyBus::Open(const std::string& /*path*/, DeviceHandle& handle) {
  handle = kInvalidDevice;
  return SystemError(ERROR_FILE_NOT_FOUND);
}

std::error_code EmptyBus::IoControl(DeviceHandle /*handle*/, std::uint32_t /*code*/, const void* /*input*/,
                                    std::uint32_t /*inputLength*/, void* /*output*/, std::uint32_t /*outputCapacity*/,
                                    std::uint32_t& bytesReturned) {
  bytesReturned = 0;
  return SystemError(ERROR_DEVICE_NOT_CONNECTED);  // no handle of this bus can be open
}

std::error_code EmptyBus::Close(DeviceHandle /*handle*/) { return SystemError(ERROR_INVALID_PARAMETER); }

std::error_code EmptyBus::QueryRegistryValue(const std::string& /*keyPath*/, const std::string& /*valueName*/,
                                             RegistryValue& /*value*/) {
  return SystemError(ERROR_FILE_NOT_FOUND);
}

Subscription EmptyBus::Subscribe(const std::string& /*classGuid*/, DeviceChangeCallback /*callback*/) {
  // Nothing ever arrives, but each subscriber still gets its own token.
  static std::atomic<Subscription> next{1};
  return next.fetch_add(1);
}

void EmptyBus::Unsubscribe(Subscription /*subscription*/) {}

}  // namespace platform
