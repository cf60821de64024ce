// A bus with no devices: what the system offers until a real backend exists,
// and the fallback when the configured backend cannot be reached.
#pragma once

#include "platform/devices/device_bus.h"

namespace platform {

class EmptyBus final : public DeviceBus {
 public:
  std::error_code ListInterfaces(const std::string& classGuid, std::vector<InterfaceInfo>& out) override;
  std::error_code Open(const std::string& path, DeviceHandle& handle) override;
  std::error_code IoControl(DeviceHandle handle, std::uint32_t code, const void* input, std::uint32_t inputLength,
                            void* output, std::uint32_t outputCapacity, std::uint32_t& bytesReturned) override;
  std::error_code Close(DeviceHandle handle) override;
  std::error_code QueryRegistryValue(const std::string& keyPath, const std::string& valueName,
                                     RegistryValue& value) override;
  Subscription Subscribe(const std::string& classGuid, DeviceChangeCallback callback) override;
  void Unsubscribe(Subscription subscription) override;
};

}  // namespace platform
