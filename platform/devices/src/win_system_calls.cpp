/*
 * Fills the call table once with the system's own functions, in WinSystemCalls field order, and
 * returns that same static table on every call.
 */
#include "win_system_calls.h"

namespace platform {

const WinSystemCalls& SystemCalls() {
  static const WinSystemCalls calls{
      SetupDiGetClassDevsA, SetupDiEnumDeviceInterfaces, SetupDiGetDeviceInterfaceDetailA,
      SetupDiGetDeviceRegistryPropertyA, SetupDiDestroyDeviceInfoList,
      CreateFileA, DeviceIoControl, CloseHandle, GetLastError,
      RegOpenKeyExA, RegQueryValueExA, RegCloseKey,
      RegisterDeviceNotificationA, UnregisterDeviceNotification,
  };
  return calls;
}

}  // namespace platform
