// A DeviceBus that writes everything asked of the bus it wraps into the field
// trace (platform/trace): listings, opens and closes, registry values, every
// I/O control request with its duration, subscriptions and each device change
// handed to a subscriber. What it wraps answers unchanged.
#pragma once

#include <memory>

#include "platform/devices/device_bus.h"

namespace platform {

class TracingBus final : public DeviceBus {
 public:
  explicit TracingBus(std::shared_ptr<DeviceBus> inner) : inner_(std::move(inner)) {}

  std::error_code ListInterfaces(const std::string& classGuid, std::vector<InterfaceInfo>& out) override;
  std::error_code Open(const std::string& path, DeviceHandle& handle) override;
  std::error_code IoControl(DeviceHandle handle, std::uint32_t code, const void* input, std::uint32_t inputLength,
                            void* output, std::uint32_t outputCapacity, std::uint32_t& bytesReturned) override;
  std::error_code Close(DeviceHandle handle) override;
  std::error_code QueryRegistryValue(const std::string& keyPath, const std::string& valueName,
                                     RegistryValue& value) override;
  Subscription Subscribe(const std::string& classGuid, DeviceChangeCallback callback) override;
  void Unsubscribe(Subscription subscription) override;
  bool PollsDeviceChanges() const override { return inner_->PollsDeviceChanges(); }

 private:
  std::shared_ptr<DeviceBus> inner_;
};

}  // namespace platform
