// Device-change notifications from the device bus in force (VOXA_DEVICE_BUS).
#pragma once

#include "device_library.h"

namespace wizard {

class BusNotifications : public DeviceNotifications {
 public:
  std::uint64_t Register(const std::string& classGuid, Callback callback) override;
  void Unregister(std::uint64_t handle) override;
};

}  // namespace wizard
