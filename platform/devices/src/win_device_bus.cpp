// The DeviceBus on Windows. Every system call goes through the WinSystemCalls
// table; codes are the system's own, handed on unchanged. The driver requests
// travel as they are: the vendor driver carries them to the terminal.
#include "platform/devices/win_device_bus.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/devices/guid.h"
#include "win_device_changes.h"
#include "win_system_calls.h"

namespace platform {
namespace {

HANDLE ToHandle(DeviceHandle handle) { return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(handle)); }
DeviceHandle FromHandle(HANDLE handle) { return static_cast<DeviceHandle>(reinterpret_cast<INT_PTR>(handle)); }

class WindowsBus final : public DeviceBus {
 public:
  WindowsBus(const WinSystemCalls& calls, HKEY registryRoot)
      : calls_(calls), registryRoot_(registryRoot), changes_(calls) {}

  std::error_code ListInterfaces(const std::string& classGuid, std::vector<InterfaceInfo>& out) override {
    out.clear();
    const auto bytes = ParseGuid(classGuid);
    if (!bytes) return SystemError(ERROR_INVALID_PARAMETER);
    GUID guid;
    std::memcpy(&guid, bytes->data(), sizeof guid);
    const HDEVINFO set = calls_.getClassDevs(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
      const DWORD error = calls_.getLastError();
      return SystemError(error != 0 ? error : ERROR_ACCESS_DENIED);
    }
    std::uint32_t status = 0;
    for (DWORD index = 0;; ++index) {
      SP_DEVICE_INTERFACE_DATA entry{};  // ("interface" is a macro of the system headers)
      entry.cbSize = sizeof entry;
      if (!calls_.enumDeviceInterfaces(set, nullptr, &guid, index, &entry)) {
        const DWORD error = calls_.getLastError();
        if (error != ERROR_NO_MORE_ITEMS) status = error;
        break;
      }
      InterfaceInfo info;
      // An entry that left between the enumeration and its details is skipped.
      if (Describe(set, entry, info)) out.push_back(std::move(info));
    }
    calls_.destroyDeviceInfoList(set);
    if (status != 0) out.clear();
    return SystemError(status);
  }

  std::error_code Open(const std::string& path, DeviceHandle& handle) override {
    handle = kInvalidDevice;
    // No sharing: a second open, in this process or another, fails with 32.
    const HANDLE h = calls_.createFile(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD error = calls_.getLastError();
      // A malformed or vanished entry path is a device that is not present.
      if (error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME) return SystemError(ERROR_FILE_NOT_FOUND);
      return SystemError(error != 0 ? error : ERROR_FILE_NOT_FOUND);
    }
    handle = FromHandle(h);
    return {};
  }

  std::error_code IoControl(DeviceHandle handle, std::uint32_t code, const void* input, std::uint32_t inputLength,
                            void* output, std::uint32_t outputCapacity, std::uint32_t& bytesReturned) override {
    DWORD returned = 0;
    // The system's declaration takes the input buffer as writable; it is not written.
    const BOOL ok = calls_.deviceIoControl(ToHandle(handle), code, const_cast<void*>(input), input ? inputLength : 0,
                                           output, output ? outputCapacity : 0, &returned, nullptr);
    const DWORD error = ok ? 0 : calls_.getLastError();
    bytesReturned = returned;
    if (ok) return {};
    // The bus reports a handle that is closed as one whose device left.
    if (error == ERROR_INVALID_HANDLE) return SystemError(ERROR_DEVICE_NOT_CONNECTED);
    return SystemError(error != 0 ? error : ERROR_GEN_FAILURE);
  }

  std::error_code Close(DeviceHandle handle) override {
    if (handle == kInvalidDevice) return SystemError(ERROR_INVALID_HANDLE);
    return calls_.closeHandle(ToHandle(handle)) ? std::error_code{} : SystemError(calls_.getLastError());
  }

  std::error_code QueryRegistryValue(const std::string& keyPath, const std::string& valueName,
                                     RegistryValue& value) override {
    HKEY key = nullptr;
    LSTATUS status = calls_.regOpenKeyEx(registryRoot_, keyPath.c_str(), 0, KEY_QUERY_VALUE, &key);
    if (status != ERROR_SUCCESS) return SystemError(static_cast<std::uint32_t>(status));
    DWORD type = 0;
    DWORD size = 0;
    std::vector<std::uint8_t> bytes;
    // The value may grow between asking its size and reading it: ask again.
    do {
      status = calls_.regQueryValueEx(key, valueName.c_str(), nullptr, &type, nullptr, &size);
      if (status != ERROR_SUCCESS) break;
      bytes.resize(size);
      status = calls_.regQueryValueEx(key, valueName.c_str(), nullptr, &type, bytes.data(), &size);
    } while (status == ERROR_MORE_DATA);
    calls_.regCloseKey(key);
    if (status != ERROR_SUCCESS) return SystemError(static_cast<std::uint32_t>(status));
    bytes.resize(size);
    value.type = static_cast<RegistryType>(type);
    value.bytes = std::move(bytes);
    return {};
  }

  Subscription Subscribe(const std::string& classGuid, DeviceChangeCallback callback) override {
    return changes_.Subscribe(classGuid, std::move(callback));
  }

  void Unsubscribe(Subscription subscription) override { changes_.Unsubscribe(subscription); }

 private:
  // Path, hardware ID and the names the device properties hold; false when
  // the entry is gone.
  bool Describe(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& entry, InterfaceInfo& info) {
    DWORD size = 0;
    calls_.getDeviceInterfaceDetail(set, &entry, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return false;
    // DWORD-aligned storage for the variable-length record.
    std::vector<DWORD> storage((size + sizeof(DWORD) - 1) / sizeof(DWORD));
    auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(storage.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!calls_.getDeviceInterfaceDetail(set, &entry, detail, size, nullptr, &device)) return false;
    const std::size_t pathRoom = size - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    info.path.assign(detail->DevicePath, strnlen(detail->DevicePath, pathRoom));
    // The hardware IDs are a multi-string: the first is the device's own.
    info.hardwareId = Property(set, device, SPDRP_HARDWAREID).value_or("");
    info.driverKey = Property(set, device, SPDRP_DRIVER);
    info.friendlyName = Property(set, device, SPDRP_FRIENDLYNAME);
    info.deviceDescription = Property(set, device, SPDRP_DEVICEDESC);
    return true;
  }

  // A text property up to its first NUL; nullopt when the device has none.
  std::optional<std::string> Property(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
    DWORD type = 0;
    DWORD size = 0;
    calls_.getDeviceRegistryProperty(set, &device, property, &type, nullptr, 0, &size);
    if (size == 0) return std::nullopt;
    std::vector<BYTE> bytes(size);
    if (!calls_.getDeviceRegistryProperty(set, &device, property, &type, bytes.data(), size, &size)) {
      return std::nullopt;
    }
    if (type != REG_SZ && type != REG_MULTI_SZ) return std::nullopt;
    const auto* text = reinterpret_cast<const char*>(bytes.data());
    return std::string(text, strnlen(text, std::min<std::size_t>(size, bytes.size())));
  }

  const WinSystemCalls& calls_;
  const HKEY registryRoot_;
  DeviceChangeWindow changes_;
};

}  // namespace

std::shared_ptr<DeviceBus> CreateWindowsBus() { return CreateWindowsBus(SystemCalls(), HKEY_LOCAL_MACHINE); }

std::shared_ptr<DeviceBus> CreateWindowsBus(const WinSystemCalls& calls, void* registryRoot) {
  return std::make_shared<WindowsBus>(calls, static_cast<HKEY>(registryRoot));
}

}  // namespace platform
