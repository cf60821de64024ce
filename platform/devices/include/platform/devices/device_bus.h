// What the device library and the wizard need from the system's device layer:
// present device interfaces of a class, exclusive handles with I/O control
// requests, registry values and device-change notifications. Paths and hardware
// IDs keep the Windows form the library's algorithms parse. Failures are
// system errors (error_codes.h): the Windows number in SystemErrorCategory();
// an empty error_code is success.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/devices/system_error.h"

namespace platform {

// One present device interface.
struct InterfaceInfo {
  std::string path;        // e.g. \\?\usb#vid_0780&pid_1300#0123456789abcdef#{a5dcbf10-...}
  std::string hardwareId;  // first string of the device's hardware ID
  std::optional<std::string> driverKey;          // e.g. {4D36E972-...}\0012
  std::optional<std::string> friendlyName;       // e.g. "VOXA Serial (COM3)"
  std::optional<std::string> deviceDescription;
  // The USB port the device sits in, the same for every device that port
  // shows (a terminal and its loader): the system's location path, e.g.
  // PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3), or the port's name in
  // sysfs, e.g. 1-2.3. Absent where the bus cannot tell. (Initialised, so
  // that records listing the fields before it need not name it.)
  std::optional<std::string> location = std::nullopt;
};

enum class RegistryType : std::uint32_t { String = 1, MultiString = 7, Dword = 4 };

// A registry value as the system stores it: strings with their NUL, multi-strings
// with a NUL after each and one more at the end, 32-bit values little-endian.
struct RegistryValue {
  RegistryType type = RegistryType::String;
  std::vector<std::uint8_t> bytes;
};

using DeviceHandle = std::int64_t;
inline constexpr DeviceHandle kInvalidDevice = -1;

using Subscription = std::uint64_t;
// The device-change events the bus tells of, by the system's numbers.
inline constexpr std::uint32_t kDeviceArrival = 0x8000;
inline constexpr std::uint32_t kDeviceRemoveComplete = 0x8004;
// eventCode kDeviceArrival or kDeviceRemoveComplete; classGuid as "{...}" text.
using DeviceChangeCallback =
    std::function<void(std::uint32_t eventCode, const std::string& classGuid, const std::string& path)>;

class DeviceBus {
 public:
  virtual ~DeviceBus() = default;

  // Present interfaces of a class (GUID text, any letter case). Success, or
  // access denied (5) when the set cannot be obtained.
  virtual std::error_code ListInterfaces(const std::string& classGuid, std::vector<InterfaceInfo>& out) = 0;

  // Exclusive open: not found (2) when the path is not present, sharing
  // violation (32) when already open.
  virtual std::error_code Open(const std::string& path, DeviceHandle& handle) = 0;

  // One I/O control request; bytesReturned is set whether or not it succeeds
  // (a driver may fail a request and still return bytes). A handle whose
  // device left the bus fails with device not connected (1167); a closed
  // handle as well.
  virtual std::error_code IoControl(DeviceHandle handle, std::uint32_t code, const void* input,
                                    std::uint32_t inputLength, void* output, std::uint32_t outputCapacity,
                                    std::uint32_t& bytesReturned) = 0;

  virtual std::error_code Close(DeviceHandle handle) = 0;

  // Registry value under HKEY_LOCAL_MACHINE: not found (2) when the key or
  // value is missing.
  virtual std::error_code QueryRegistryValue(const std::string& keyPath, const std::string& valueName,
                                             RegistryValue& value) = 0;

  // Device-change notifications for one interface class. Callbacks come on a
  // thread of the bus; the subscriber moves them where it needs them.
  virtual Subscription Subscribe(const std::string& classGuid, DeviceChangeCallback callback) = 0;
  virtual void Unsubscribe(Subscription subscription) = 0;

  // True when no system events tell of device changes and the bus finds them
  // by listing the devices now and then (a host may say so; changes are seen
  // a little later).
  virtual bool PollsDeviceChanges() const { return false; }
};

// The bus in force: the one a test installed, else the backend that
// VOXA_DEVICE_BUS selects (unset: the real system, on Linux udev and libusb;
// "empty": no devices; "sim:PATH": a running voxa-sim). Never null.
std::shared_ptr<DeviceBus> CurrentBus();
// Installs a bus for this process (tests); nullptr returns to the setting.
void InstallBus(std::shared_ptr<DeviceBus> bus);

}  // namespace platform
