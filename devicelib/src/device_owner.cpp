/*
 * Ties one driver handle to the bus that opened it. An owner is filled only when the open
 * succeeds, a move hands the handle over and leaves the source closed, and Close or Release
 * empties it. ShareDevice wraps a live owner so several can hold it, and DeviceRef::IoControl
 * sends requests through the bus it views.
 */
#include "device_owner.h"

#include <utility>

namespace pxt {

DeviceOwner DeviceOwner::Open(std::shared_ptr<platform::DeviceBus> bus, const std::string& path) {
  DeviceOwner owner;
  platform::DeviceHandle handle = platform::kInvalidDevice;
  // The owner stays closed when bus is null, when Open reports an error, or when Open gives back
  // the invalid handle.
  if (bus && !bus->Open(path, handle) && handle != platform::kInvalidDevice) {
    owner.bus_ = std::move(bus);
    owner.handle_ = handle;
  }
  return owner;
}

DeviceOwner::DeviceOwner(DeviceOwner&& other) noexcept
    : bus_(std::move(other.bus_)), handle_(std::exchange(other.handle_, platform::kInvalidDevice)) {}

DeviceOwner& DeviceOwner::operator=(DeviceOwner&& other) noexcept {
  if (this != &other) {
    // Closing first keeps this owner's own handle from leaking when another is moved in.
    Close();
    bus_ = std::move(other.bus_);
    handle_ = std::exchange(other.handle_, platform::kInvalidDevice);
  }
  return *this;
}

void DeviceOwner::Close() {
  if (IsOpen()) bus_->Close(std::exchange(handle_, platform::kInvalidDevice));
  bus_.reset();
}

// Drops the bus without closing, so closing the returned handle is now the caller's job.
platform::DeviceHandle DeviceOwner::Release() {
  bus_.reset();
  return std::exchange(handle_, platform::kInvalidDevice);
}

SharedDevice ShareDevice(DeviceOwner&& owner) {
  if (!owner.IsOpen()) return nullptr;
  return std::make_shared<DeviceOwner>(std::move(owner));
}

std::error_code DeviceRef::IoControl(std::uint32_t code, const void* input, std::uint32_t inputLength, void* output,
                                     std::uint32_t outputCapacity, std::uint32_t& bytesReturned) const {
  bytesReturned = 0;
  // A default DeviceRef has no bus, so its request goes to the current bus with the invalid
  // handle.
  if (bus_ == nullptr) return platform::CurrentBus()->IoControl(handle_, code, input, inputLength, output,
                                                                outputCapacity, bytesReturned);
  return bus_->IoControl(handle_, code, input, inputLength, output, outputCapacity, bytesReturned);
}

}  // namespace pxt
