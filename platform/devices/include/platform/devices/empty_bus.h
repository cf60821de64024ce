// A bus with no devices: what the system offers until a real backend exists,
// and the fallback when the configured backend cannot be reached.
#pragma once

#include "platform/devices/device_bus.h"

namespace platform {

class EmptyBus final : public DeviceBus {
 public:
  std::uint32_t ListInterfaces(const std::string& classGuid, std::vector<InterfaceInfo>& out) override;
  std::uint32_t Open(const std::string& path, DeviceHandle& handle) override;
  std::uint32_t IoControl(DeviceHandle handle, std::uint32_t code, const void* input, std::uint32_t inputLength,
                          void* output, std::uint32_t outputCapacity, std::uint32_t& bytesReturned) override;
  std::uint32_t Close(DeviceHandle handle) override;
  std::uint32_t QueryRegistryValue(const std::string& keyPath, const std::string& valueName,
                                   RegistryValue& value) override;
  Subscription Subscribe(const std::string& classGuid, DeviceChangeCallback callback) override;
  void Unsubscribe(Subscription subscription) override;
};

}  // namespace platform
