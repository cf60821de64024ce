// A DeviceBus for tests whose driver answers each control code from a script:
// replies are taken in turn and the last one repeats. Every request is recorded.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/devices/device_bus.h"

namespace pxt::test {

struct ScriptedReply {
  std::uint32_t result = 0;
  std::vector<std::uint8_t> bytes;        // copied to the output, never past its capacity
  std::optional<std::uint32_t> reported;  // byte count the driver claims; default: bytes copied
};

struct RecordedRequest {
  platform::DeviceHandle handle = platform::kInvalidDevice;
  std::uint32_t code = 0;
  std::vector<std::uint8_t> input;
  std::uint32_t outputCapacity = 0;
};

class ScriptedBus final : public platform::DeviceBus {
 public:
  // Unscripted codes fail with 87 and no bytes, like a driver that does not know them.
  void Answer(std::uint32_t code, ScriptedReply reply);
  void AddInterface(const std::string& classGuid, platform::InterfaceInfo info);
  std::vector<RecordedRequest> Requests();

  std::error_code ListInterfaces(const std::string& classGuid, std::vector<platform::InterfaceInfo>& out) override;
  std::error_code Open(const std::string& path, platform::DeviceHandle& handle) override;
  std::error_code IoControl(platform::DeviceHandle handle, std::uint32_t code, const void* input,
                            std::uint32_t inputLength, void* output, std::uint32_t outputCapacity,
                            std::uint32_t& bytesReturned) override;
  std::error_code Close(platform::DeviceHandle handle) override;
  std::error_code QueryRegistryValue(const std::string& keyPath, const std::string& valueName,
                                     platform::RegistryValue& value) override;
  platform::Subscription Subscribe(const std::string& classGuid, platform::DeviceChangeCallback callback) override;
  void Unsubscribe(platform::Subscription subscription) override;

 private:
  std::mutex mutex_;
  std::map<std::uint32_t, std::vector<ScriptedReply>> script_;
  std::multimap<std::string, platform::InterfaceInfo> interfaces_;  // by upper-case class GUID
  std::vector<RecordedRequest> requests_;
  platform::DeviceHandle nextHandle_ = 1;
  platform::Subscription nextSubscription_ = 1;
};

// Installs a fresh ScriptedBus for the life of the object.
class ScopedScriptedBus {
 public:
  ScopedScriptedBus();
  ~ScopedScriptedBus();
  ScopedScriptedBus(const ScopedScriptedBus&) = delete;
  ScopedScriptedBus& operator=(const ScopedScriptedBus&) = delete;
  ScriptedBus& operator*() { return *bus_; }
  ScriptedBus* operator->() { return bus_.get(); }

 private:
  std::shared_ptr<ScriptedBus> bus_;
};

}  // namespace pxt::test
