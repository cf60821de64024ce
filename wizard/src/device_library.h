// The device library as the wizard sees it: its exports, called only through
// this table so that the program links the shared library and tests can link
// the library's core.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "PXTDFUUpgrade.h"
#include "session/device_exports.h"

namespace wizard {

using DeviceLibrary = session::DeviceExports;

// The exports of PXTDFUUpgrade (defined where the library is linked).
DeviceLibrary ExportedDeviceLibrary();

// Device-change notifications for one interface class; the callback may come
// on any thread (the dialog moves it onto its own).
class DeviceNotifications {
 public:
  using Callback = std::function<void(std::uint32_t event, const std::string& path)>;
  virtual ~DeviceNotifications() = default;
  virtual std::uint64_t Register(const std::string& classGuid, Callback callback) = 0;  // 0 on failure
  virtual void Unregister(std::uint64_t handle) = 0;
};

inline constexpr const char* kSmartCardReaderClass = "{50DD5230-BA8A-11D1-BF5D-0000F805F530}";
inline constexpr const char* kUsbDeviceClass = "{A5DCBF10-6530-11D2-901F-00C04FB951ED}";

}  // namespace wizard
