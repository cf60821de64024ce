#include "interface_walk.h"

#include <string>
#include <utility>
#include <vector>

#include "device_id.h"

namespace pxt {

bool IsFamilyHardwareId(std::string_view hardwareId) {
  return ToLowerText(hardwareId).find("vid_0780") != std::string::npos;
}

std::uint32_t WalkFamilyInterfaces(platform::DeviceBus& bus, const char* classGuid, const InterfaceVisitor& visit) {
  std::vector<platform::InterfaceInfo> interfaces;
  const std::uint32_t status = bus.ListInterfaces(classGuid, interfaces);
  if (status != 0) return status;
  for (const auto& info : interfaces) {
    if (!IsFamilyHardwareId(info.hardwareId)) continue;
    if (visit(info)) break;
  }
  return 0;
}

DriverHandle::DriverHandle(std::shared_ptr<platform::DeviceBus> bus, const std::string& path) : bus_(std::move(bus)) {
  if (bus_->Open(path, handle_) != 0) handle_ = platform::kInvalidDevice;
}

DriverHandle::DriverHandle(platform::DeviceHandle handle) : bus_(platform::CurrentBus()), handle_(handle) {}

DriverHandle::~DriverHandle() {
  if (IsOpen()) bus_->Close(handle_);
}

platform::DeviceHandle DriverHandle::Release() {
  const platform::DeviceHandle handle = handle_;
  handle_ = platform::kInvalidDevice;
  return handle;
}

}  // namespace pxt
