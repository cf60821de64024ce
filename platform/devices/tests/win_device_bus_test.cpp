// The Windows device bus: on the real system as far as Wine can show it (its
// empty device sets, registry values and device notifications the test makes),
// and on a simulated driver behind the system-call table for the mapping.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/devices/driver_contract.h"
#include "platform/devices/win_device_bus.h"
#include "win_device_changes.h"
#include "win_system_calls.h"

namespace platform {
namespace {

constexpr char kAbsentPath[] = R"(\\?\usb#vid_0780&pid_1300#1#{6a2711ce-e03c-4502-b5c7-8068a758e64f})";

TEST(WindowsBusOnTheSystem, FindsNoTerminalsAndOpensNone) {
  auto bus = CreateWindowsBus();
  // Starting with one element shows that ListInterfaces empties the vector before filling it,
  // since no device of the vendor class is present here.
  std::vector<InterfaceInfo> found{InterfaceInfo{}};
  EXPECT_EQ(bus->ListInterfaces(VOXA_GUID_VENDOR_DRIVER, found), std::error_code());
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(bus->ListInterfaces("not a guid", found), platform::SystemError(87u));
  // Preset to a valid-looking value so the check below shows that a failed Open overwrites it with
  // kInvalidDevice.
  DeviceHandle handle = 7;
  EXPECT_EQ(bus->Open(kAbsentPath, handle), platform::SystemError(2u));
  EXPECT_EQ(handle, kInvalidDevice);
}

// A key of the test's own under HKEY_CURRENT_USER, removed afterwards.
class RegistryKey : public ::testing::Test {
 protected:
  static constexpr char kKey[] = "Software\\VoxaDeviceBusTest";
  // Removes whatever an interrupted earlier run left, so each test starts from an empty key.
  void SetUp() override {
    ::RegDeleteTreeA(HKEY_CURRENT_USER, kKey);
    ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  // The handle is closed before the tree is deleted.
  void TearDown() override {
    ::RegCloseKey(key_);
    ::RegDeleteTreeA(HKEY_CURRENT_USER, kKey);
  }
  void Write(const char* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(::RegSetValueExA(key_, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  }
  HKEY key_ = nullptr;
};

TEST_F(RegistryKey, ValuesComeBackAsStored) {
  // The size 14 is the 12 characters plus the string's zero plus the list's closing zero; it
  // leaves out the literal's own implicit terminator, so the stored bytes match the expected list
  // exactly.
  Write("IPAddress", REG_MULTI_SZ, "192.168.1.20\0\0", 14);
  // 9 is the 8 characters plus the terminating zero.
  Write("DhcpIPAddress", REG_SZ, "10.0.0.5", 9);
  // Four distinct bytes make the byte order visible: the registry stores a REG_DWORD
  // little-endian, so it reads back as 4, 3, 2, 1.
  const DWORD enabled = 0x01020304;
  Write("EnableDHCP", REG_DWORD, &enabled, sizeof enabled);
  // kKey resolves under HKEY_CURRENT_USER, the second argument, because that is where Write stored
  // the values.
  auto bus = CreateWindowsBus(SystemCalls(), HKEY_CURRENT_USER);

  struct Case {
    const char* name;
    RegistryType type;
    std::vector<std::uint8_t> bytes;
  };
  // The expected bytes keep every terminator as stored, so the bus must return the raw data
  // untrimmed.
  const Case cases[] = {
      {"IPAddress", RegistryType::MultiString, {'1', '9', '2', '.', '1', '6', '8', '.', '1', '.', '2', '0', 0, 0}},
      {"DhcpIPAddress", RegistryType::String, {'1', '0', '.', '0', '.', '0', '.', '5', 0}},
      {"EnableDHCP", RegistryType::Dword, {4, 3, 2, 1}},
  };
  for (const Case& c : cases) {
    RegistryValue value;
    ASSERT_EQ(bus->QueryRegistryValue(kKey, c.name, value), std::error_code()) << c.name;
    EXPECT_EQ(value.type, c.type) << c.name;
    EXPECT_EQ(value.bytes, c.bytes) << c.name;
  }
  RegistryValue value;
  EXPECT_EQ(bus->QueryRegistryValue(kKey, "Missing", value), platform::SystemError(2u));
  // A missing subkey fails with the same error as a missing value.
  EXPECT_EQ(bus->QueryRegistryValue("Software\\VoxaDeviceBusTest\\Missing", "IPAddress", value),
            platform::SystemError(2u));
}

// A device-interface record as the system hands it to the window.
struct ChangeRecord {
  DEV_BROADCAST_DEVICEINTERFACE_A header;
  // dbcc_name is declared as a one-character array; this room lets a whole path follow the header
  // in one object.
  char rest[200];
};

ChangeRecord MakeRecord(const GUID& classGuid, const char* path) {
  ChangeRecord record{};
  // The size the system reports: the offset of the name plus the path and its terminating zero.
  record.header.dbcc_size = static_cast<DWORD>(offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) + std::strlen(path) + 1);
  record.header.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  record.header.dbcc_classguid = classGuid;
  std::memcpy(record.header.dbcc_name, path, std::strlen(path) + 1);
  return record;
}

// The same class as the braces at the end of kAbsentPath and fake::kPath.
constexpr GUID kVendorClass = {0x6A2711CE, 0xE03C, 0x4502, {0xB5, 0xC7, 0x80, 0x68, 0xA7, 0x58, 0xE6, 0x4F}};
// A class other than the subscribed one, whose records the bus must drop.
constexpr GUID kOtherClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

TEST(WindowsBusOnTheSystem, DeliversTheChangesOfTheSubscribedClassUntilUnsubscribed) {
  auto bus = CreateWindowsBus();
  struct Seen {
    std::uint32_t event;
    std::string guid;
    std::string path;
  };
  std::vector<Seen> seen;
  const Subscription id = bus->Subscribe(VOXA_GUID_VENDOR_DRIVER, [&](std::uint32_t event, const std::string& guid,
                                                                     const std::string& path) {
    seen.push_back({event, guid, path});
  });
  // A subscription id of 0 would mean the subscription failed.
  ASSERT_NE(id, 0u);
  // Finds the bus's message-only window by its class name; sending to it directly stands in for
  // the system's broadcast.
  HWND window = ::FindWindowExA(HWND_MESSAGE, nullptr, kDeviceChangeWindowClass, nullptr);
  ASSERT_NE(window, nullptr);

  // SendMessage returns once the window has handled it: no waiting on time.
  ChangeRecord arrival = MakeRecord(kVendorClass, kAbsentPath);
  ::SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&arrival));
  // Same vendor and product in the path but another class GUID, so the filtering has to go by the
  // record's class GUID, not by the path.
  ChangeRecord other = MakeRecord(kOtherClass, R"(\\?\usb#vid_0780&pid_1300#1#{4d36e978-e325-11ce-bfc1-08002be10318})");
  ::SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&other));
  ::SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, reinterpret_cast<LPARAM>(&arrival));
  // A volume header is not an interface record and must be ignored whatever its event.
  DEV_BROADCAST_HDR volume{sizeof(DEV_BROADCAST_HDR), DBT_DEVTYP_VOLUME, 0};
  ::SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&volume));

  // Of the four messages, only the vendor-class arrival and removal reach the callback.
  ASSERT_EQ(seen.size(), 2u);
  // The callbacks arrive in send order with the event code passed through unchanged: first the
  // arrival, then the removal.
  EXPECT_EQ(seen[0].event, 0x8000u);
  EXPECT_EQ(seen[1].event, 0x8004u);
  for (const Seen& s : seen) {
    EXPECT_EQ(s.path, kAbsentPath);
    EXPECT_EQ(s.guid, VOXA_GUID_VENDOR_DRIVER);
  }
  bus->Unsubscribe(id);
  ::SendMessageA(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, reinterpret_cast<LPARAM>(&arrival));
  // After Unsubscribe, the same arrival adds nothing.
  EXPECT_EQ(seen.size(), 2u);
}

// A simulated vendor driver behind the table: one terminal of the vendor
// class, which one handle may hold at a time.
namespace fake {

// Differs from kAbsentPath, so the fake's CreateFile refuses that path.
constexpr char kPath[] = R"(\\?\usb#vid_0780&pid_1300#0123456789abcdef#{6a2711ce-e03c-4502-b5c7-8068a758e64f})";
// A multi-string of two IDs; the bus reports only the first.
constexpr char kHardwareIds[] = "USB\\VID_0780&PID_1300&REV_0100\0USB\\VID_0780&PID_1300\0";
constexpr char kFriendlyName[] = "VOXA eHealth terminal";
// Arbitrary non-null values that are only compared, never dereferenced.
const HDEVINFO kSet = reinterpret_cast<HDEVINFO>(0x5E7);
const HANDLE kHandle = reinterpret_cast<HANDLE>(0x1D0);

// Read back through GetLastError; only Fail sets it.
DWORD lastError = 0;
// Enforces one holder at a time; CreateFile sets it and CloseHandle clears it.
bool open = false;
int destroyed = 0;
// The control code of the last request that reached an open handle.
DWORD lastCode = 0;

BOOL Fail(DWORD error) {
  lastError = error;
  return FALSE;
}

// Checks that the bus asks only for present devices, by interface, of the vendor class parsed from
// its GUID string.
HDEVINFO WINAPI GetClassDevs(const GUID* guid, PCSTR, HWND, DWORD flags) {
  EXPECT_EQ(flags, static_cast<DWORD>(DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  EXPECT_EQ(std::memcmp(guid, &kVendorClass, sizeof *guid), 0);
  return kSet;
}
// Exactly one interface, at index 0, then no more items; the caller must set cbSize to the fixed
// structure size.
BOOL WINAPI EnumInterfaces(HDEVINFO set, PSP_DEVINFO_DATA, const GUID*, DWORD index, PSP_DEVICE_INTERFACE_DATA data) {
  if (set != kSet || data->cbSize != sizeof *data) return Fail(ERROR_INVALID_PARAMETER);
  return index == 0 ? TRUE : Fail(ERROR_NO_MORE_ITEMS);
}
BOOL WINAPI GetDetail(HDEVINFO, PSP_DEVICE_INTERFACE_DATA, PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size,
                      PDWORD required, PSP_DEVINFO_DATA device) {
  // For kPath this is the offset of DevicePath plus the path with its zero, which the bus must
  // learn from a first call and then allocate.
  const DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + sizeof kPath);
  if (required) *required = needed;
  if (!detail || size < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // cbSize must be the fixed structure size, not the size of the buffer handed in.
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return Fail(ERROR_INVALID_USER_BUFFER);
  std::memcpy(detail->DevicePath, kPath, sizeof kPath);
  // Tags the device record so GetProperty can check that the bus passes this same record on.
  if (device) device->DevInst = 42;
  return TRUE;
}
BOOL WINAPI GetProperty(HDEVINFO, PSP_DEVINFO_DATA device, DWORD property, PDWORD type, PBYTE buffer, DWORD size,
                        PDWORD required) {
  if (device->DevInst != 42) return Fail(ERROR_INVALID_PARAMETER);
  const char* value = nullptr;
  DWORD length = 0;
  if (property == SPDRP_HARDWAREID) {
    value = kHardwareIds, length = sizeof kHardwareIds, *type = REG_MULTI_SZ;
  } else if (property == SPDRP_FRIENDLYNAME) {
    value = kFriendlyName, length = sizeof kFriendlyName, *type = REG_SZ;
  } else {
    return Fail(ERROR_INVALID_DATA);  // as the system answers for a property the device lacks
  }
  // As in GetDetail, the required size is reported even when the call then fails, which lets the
  // bus size its buffer.
  if (required) *required = length;
  if (!buffer || size < length) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer, value, length);
  return TRUE;
}
BOOL WINAPI DestroyList(HDEVINFO set) {
  // Counts only releases of the fake set; the bool adds 0 or 1.
  destroyed += set == kSet;
  return TRUE;
}
HANDLE WINAPI CreateFile(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD,
                         HANDLE) {
  EXPECT_EQ(access, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
  EXPECT_EQ(share, 0u);
  EXPECT_EQ(disposition, static_cast<DWORD>(OPEN_EXISTING));
  // The comma operator sets the error first and then returns the invalid handle.
  if (std::strcmp(path, kPath) != 0) return Fail(ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE;
  if (open) return Fail(ERROR_SHARING_VIOLATION), INVALID_HANDLE_VALUE;
  open = true;
  return kHandle;
}
// Answers a request with its input reversed; a request with no output room fails.
BOOL WINAPI IoControl(HANDLE handle, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                      LPOVERLAPPED) {
  *returned = 0;
  if (handle != kHandle || !open) return Fail(ERROR_INVALID_HANDLE);
  lastCode = code;
  // For example, 3 bytes in with 1 byte of room fails.
  if (outSize < inSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // {1, 2, 3} comes back as {3, 2, 1}, which shows that the bus passes the buffers through without
  // copying them in order itself.
  for (DWORD i = 0; i < inSize; ++i) static_cast<BYTE*>(out)[i] = static_cast<const BYTE*>(in)[inSize - 1 - i];
  *returned = inSize;
  return TRUE;
}
BOOL WINAPI CloseHandle(HANDLE handle) {
  if (handle != kHandle || !open) return Fail(ERROR_INVALID_HANDLE);
  open = false;
  return TRUE;
}
DWORD WINAPI GetLastError() { return lastError; }

const WinSystemCalls kCalls = [] {
  // Starts from the real table, so only the device calls below are simulated.
  WinSystemCalls calls = SystemCalls();  // registry and notifications stay the system's
  calls.getClassDevs = GetClassDevs;
  calls.enumDeviceInterfaces = EnumInterfaces;
  calls.getDeviceInterfaceDetail = GetDetail;
  calls.getDeviceRegistryProperty = GetProperty;
  calls.destroyDeviceInfoList = DestroyList;
  calls.createFile = CreateFile;
  calls.deviceIoControl = IoControl;
  calls.closeHandle = CloseHandle;
  calls.getLastError = GetLastError;
  return calls;
}();

}  // namespace fake

TEST(WindowsBusOnASimulatedDriver, ListsOpensOnceAndPassesRequestsUnchanged) {
  auto bus = CreateWindowsBus(fake::kCalls, HKEY_CURRENT_USER);
  std::vector<InterfaceInfo> found;
  // The text must parse into exactly kVendorClass, or GetClassDevs's check fails.
  ASSERT_EQ(bus->ListInterfaces("{6a2711ce-e03c-4502-b5c7-8068a758e64f}", found), std::error_code());
  // The set is released once, after enumeration ends.
  EXPECT_EQ(fake::destroyed, 1);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, fake::kPath);
  EXPECT_EQ(found[0].hardwareId, "USB\\VID_0780&PID_1300&REV_0100");
  EXPECT_EQ(found[0].friendlyName, fake::kFriendlyName);
  // Properties the fake fails are left empty without failing the listing.
  EXPECT_FALSE(found[0].driverKey);
  EXPECT_FALSE(found[0].deviceDescription);

  DeviceHandle handle = kInvalidDevice;
  ASSERT_EQ(bus->Open(found[0].path, handle), std::error_code());
  DeviceHandle second = 5;
  // The fake refuses a second CreateFile while open is set; the bus passes that failure on and
  // resets second.
  EXPECT_EQ(bus->Open(found[0].path, second), platform::SystemError(32u));
  EXPECT_EQ(second, kInvalidDevice);

  const std::uint8_t request[3] = {1, 2, 3};
  std::uint8_t reply[8] = {};
  // Preset so the checks show the bus writes the fake's count back.
  std::uint32_t returned = 99;
  ASSERT_EQ(bus->IoControl(handle, IOCTL_DFU_GETSTATUS, request, sizeof request, reply, sizeof reply, returned),
            std::error_code());
  EXPECT_EQ(fake::lastCode, IOCTL_DFU_GETSTATUS);
  ASSERT_EQ(returned, 3u);
  EXPECT_EQ(reply[0], 3);
  EXPECT_EQ(reply[2], 1);
  EXPECT_EQ(bus->IoControl(handle, IOCTL_DFU_TRANSFER, request, sizeof request, reply, 1, returned),
            platform::SystemError(122u));
  // The fake zeroes the count before failing, and the bus reports that zero.
  EXPECT_EQ(returned, 0u);

  EXPECT_EQ(bus->Close(handle), std::error_code());
  // Once closed, the fake's open flag is false and the old handle is refused.
  EXPECT_EQ(bus->IoControl(handle, IOCTL_DFU_GETSTATE, nullptr, 0, reply, 1, returned), platform::SystemError(1167u));
  ASSERT_EQ(bus->Open(found[0].path, handle), std::error_code());  // free again once closed
  EXPECT_EQ(bus->Close(handle), std::error_code());
  // The fake's not-found failure maps to the same error as on the real system in the first test.
  EXPECT_EQ(bus->Open(kAbsentPath, handle), platform::SystemError(2u));
}

}  // namespace
}  // namespace platform
