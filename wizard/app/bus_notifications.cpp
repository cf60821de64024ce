/*
 * Relays device-change events from the current device bus: Register subscribes a wrapper that
 * drops the middle string argument, and Unregister passes the returned handle back.
 */
#include "bus_notifications.h"

#include "platform/devices/device_bus.h"

namespace wizard {

std::uint64_t BusNotifications::Register(const std::string& classGuid, Callback callback) {
  return platform::CurrentBus()->Subscribe(
      classGuid, [callback = std::move(callback)](std::uint32_t event, const std::string&, const std::string& path) {
        callback(event, path);
      });
}

void BusNotifications::Unregister(std::uint64_t handle) { platform::CurrentBus()->Unsubscribe(handle); }

}  // namespace wizard
