// Who closes a driver handle, said by types. A DeviceOwner holds one open
// handle and closes it on the bus that opened it; a SharedDevice is held by
// the removal watch and the worker together, and the last of them to let go
// closes it. A DeviceRef is what a driver request needs: the bus and the
// handle, owning neither.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/devices/device_bus.h"

namespace pxt {

class DeviceOwner {
 public:
  DeviceOwner() = default;
  // Opens path on bus exclusively; IsOpen() tells whether that worked.
  static DeviceOwner Open(std::shared_ptr<platform::DeviceBus> bus, const std::string& path);

  ~DeviceOwner() { Close(); }
  DeviceOwner(DeviceOwner&& other) noexcept;
  DeviceOwner& operator=(DeviceOwner&& other) noexcept;
  DeviceOwner(const DeviceOwner&) = delete;
  DeviceOwner& operator=(const DeviceOwner&) = delete;

  bool IsOpen() const { return handle_ != platform::kInvalidDevice; }
  void Close();
  // Hands the open handle to a caller that closes it on the bus in force.
  platform::DeviceHandle Release();

 private:
  friend class DeviceRef;
  std::shared_ptr<platform::DeviceBus> bus_;
  platform::DeviceHandle handle_ = platform::kInvalidDevice;
};

using SharedDevice = std::shared_ptr<DeviceOwner>;
// The owner's handle, now to be held by several; null for a closed owner.
SharedDevice ShareDevice(DeviceOwner&& owner);

class DeviceRef {
 public:
  DeviceRef() = default;  // no device: every request fails as on a closed handle
  DeviceRef(const DeviceOwner& owner) : bus_(owner.bus_.get()), handle_(owner.handle_) {}  // NOLINT: a view
  // A handle the bus in force opened, held outside the owners. Only a
  // DeviceHandle converts, never another integer.
  template <typename Handle>
    requires std::same_as<Handle, platform::DeviceHandle>
  DeviceRef(Handle handle)  // NOLINT: a view
      : keep_(platform::CurrentBus()), bus_(keep_.get()), handle_(handle) {}

  std::error_code IoControl(std::uint32_t code, const void* input, std::uint32_t inputLength, void* output,
                            std::uint32_t outputCapacity, std::uint32_t& bytesReturned) const;

 private:
  std::shared_ptr<platform::DeviceBus> keep_;
  platform::DeviceBus* bus_ = nullptr;
  platform::DeviceHandle handle_ = platform::kInvalidDevice;
};

// A view of a shared device, or of none.
inline DeviceRef ViewOf(const SharedDevice& device) { return device ? DeviceRef(*device) : DeviceRef(); }

}  // namespace pxt
