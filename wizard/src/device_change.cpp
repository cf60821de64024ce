// Terminals coming and going: the device list stays current, notifications
// about the terminal under transfer go on to the device library, and the
// terminal's return after a run can conclude that run.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <optional>

#include "control_ids.h"
#include "package/version_texts.h"
#include "platform/devices/notification.h"
#include "text_format.h"
#include "upgrade_dialog.h"

namespace wizard {

namespace {

constexpr std::size_t kPathOffset = offsetof(PxtDeviceInterfaceNotification, name);
// The interface path of a device-interface record, or nothing when it does
// not end inside the record.
std::optional<std::string> InterfacePath(const PxtDeviceInterfaceNotification& header) {
  if (header.size <= kPathOffset) return std::nullopt;
  const std::size_t room = header.size - kPathOffset;
  const std::size_t length = strnlen(header.name, room);
  if (length >= room) return std::nullopt;
  return std::string(header.name, length);
}

}  // namespace

void CPXTUpgradeDlg::OnDeviceChange(std::uint32_t event, const std::string& classGuid, const std::string& path) {
  const platform::DeviceInterfaceNotification record = platform::BuildDeviceInterfaceNotification(classGuid, path);
  HandleDeviceChange(event, record.Record());
}

void CPXTUpgradeDlg::HandleDeviceChange(std::uint32_t event, const PxtDeviceInterfaceNotification* header) {
  if (header == nullptr || header->deviceType != PXT_DEVTYP_DEVICEINTERFACE) return;
  session_.terminal.selectedRow = 0;
  const std::optional<std::string> path = InterfacePath(*header);
  if (runPage_.TransferUnderWay()) {
    // The session core passes on what concerns the terminal under transfer.
    if (path) runPage_.OnDeviceChange(event, *path, header);
    return;
  }
  if (!runPage_.ListFollowsDeviceChanges()) return;
  devicePage_.Refill();
  // After a run the terminal's return can conclude it.
  runPage_.OnDeviceChange(event, path.value_or(std::string()), header);
}

}  // namespace wizard
