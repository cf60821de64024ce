// The Windows calls the device bus makes, as one table: the real system's in
// SystemCalls(), a simulated driver's in tests. Nothing else in the bus calls
// the system directly.
#pragma once

#include <windows.h>
#include <setupapi.h>
#include <dbt.h>

namespace platform {

struct WinSystemCalls {
  // Listing: the present interfaces of a class and their device properties.
  HDEVINFO (WINAPI* getClassDevs)(const GUID*, PCSTR, HWND, DWORD);
  BOOL (WINAPI* enumDeviceInterfaces)(HDEVINFO, PSP_DEVINFO_DATA, const GUID*, DWORD, PSP_DEVICE_INTERFACE_DATA);
  BOOL (WINAPI* getDeviceInterfaceDetail)(HDEVINFO, PSP_DEVICE_INTERFACE_DATA, PSP_DEVICE_INTERFACE_DETAIL_DATA_A,
                                          DWORD, PDWORD, PSP_DEVINFO_DATA);
  BOOL (WINAPI* getDeviceRegistryProperty)(HDEVINFO, PSP_DEVINFO_DATA, DWORD, PDWORD, PBYTE, DWORD, PDWORD);
  BOOL (WINAPI* destroyDeviceInfoList)(HDEVINFO);
  // The exclusive handle and the vendor driver's requests.
  HANDLE (WINAPI* createFile)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
  BOOL (WINAPI* deviceIoControl)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
  BOOL (WINAPI* closeHandle)(HANDLE);
  DWORD (WINAPI* getLastError)();
  // Registry values.
  LSTATUS (WINAPI* regOpenKeyEx)(HKEY, LPCSTR, DWORD, REGSAM, PHKEY);
  LSTATUS (WINAPI* regQueryValueEx)(HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
  LSTATUS (WINAPI* regCloseKey)(HKEY);
  // Device-change notifications for a window.
  HDEVNOTIFY (WINAPI* registerDeviceNotification)(HANDLE, LPVOID, DWORD);
  BOOL (WINAPI* unregisterDeviceNotification)(HDEVNOTIFY);
};

// The system's own calls.
const WinSystemCalls& SystemCalls();

}  // namespace platform
