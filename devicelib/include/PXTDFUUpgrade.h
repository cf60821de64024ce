/*
 * PXTDFUUpgrade: the device library's exported interface.
 *
 * Six C exports find VOXA terminals, read their versions and run a firmware
 * transfer by USB DFU 1.1 on a worker thread of the library; a seventh,
 * StopUpgrade, asks a running transfer to stop where that is still safe.
 * The wizard and the library share PackageEntry; every other record stays on
 * its own side.
 */
#ifndef PXTDFUUPGRADE_H
#define PXTDFUUPGRADE_H

#include <stdint.h>

#if defined(_WIN32)
#define PXT_API __stdcall
#else
#define PXT_API
#endif

#if defined(_WIN32)
#define PXT_EXPORT __declspec(dllexport)
#else
#define PXT_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Library result codes (32-bit); Windows system error codes pass through. ---- */
#define UPG_E_HOST        0xDF550001u
#define UPG_E_ARGUMENT    0xDF550002u
#define UPG_E_NO_DEVICE   0xDF550003u
#define UPG_E_VENDOR      0xDF550004u
#define UPG_E_CONNECT     0xDF550006u
#define UPG_E_DESCRIPTOR  0xDF550007u
#define UPG_E_NO_DOWNLOAD 0xDF550008u
#define UPG_E_NO_UPLOAD   0xDF550009u
#define UPG_E_REMOVED     0xDF55000Au
#define UPG_E_CRC         0xDF55000Du
#define UPG_E_BUSY        0xDF55000Fu
#define UPG_E_STOP_REFUSED 0xDF550010u

/* ---- Status codes, value 4 of the status block. 1..15 are DFU 1.1 bStatus. ---- */
#define UPG_ST_OK                0
#define UPG_ST_HOST_FAILURE      16
#define UPG_ST_DEVICE_LOST       17
#define UPG_ST_UNEXPECTED_STATE  18
#define UPG_ST_TIMEOUT           19
#define UPG_ST_DEVICE_BUSY       20
#define UPG_ST_PIN_ERROR         21
#define UPG_ST_PIN_ABORTED       22
#define UPG_ST_PIN_LOCKED_1MIN   23
#define UPG_ST_PIN_LOCKED_10MIN  24
#define UPG_ST_PIN_LOCKED_1H     25
#define UPG_ST_PIN_LOCKED_24H    26
#define UPG_ST_ENTRY_TIMEOUT     27
#define UPG_ST_HINT_IDLE_SCREEN  128
#define UPG_ST_HINT_WRONG_PIN    129

/* ---- Phases, value 3 of the status block. ---- */
#define UPG_PHASE_PREPARE   0
#define UPG_PHASE_DOWNLOAD  1
#define UPG_PHASE_UPLOAD    2
#define UPG_PHASE_DONE      3
#define UPG_PHASE_PIN_ENTRY 4

/* ---- Version values: BCD 0xMMmm, or a dotted major.minor.patch in bits 16-23,
 * 8-15 and 0-7 marked by the dotted-version flag (bit 24). ---- */
#define DOTTED_VERSION_FLAG 0x1000000u
#define DOTTED_VERSION_MASK 0xFFFFFFu

/* ---- Entry kinds of a package. ---- */
#define ENTRY_KIND_CATALOG 0
#define ENTRY_KIND_FILE    1

/* The catalog's description of a file entry; each text owned, null when absent. */
typedef struct EntryInfo {
  char* subject;
  char* fileName;
  char* type;
} EntryInfo;

/* One package entry. The library reads only data and size. */
typedef struct PackageEntry {
  char name[101];
  int32_t kind;
  unsigned char* data;
  int32_t size;
  EntryInfo* info;
} PackageEntry;

/* Device-change notification as the host program passes it on: the header's
 * second field is the device type (5 = device interface); the interface path
 * starts at byte 28. */
#define PXT_DEVTYP_DEVICEINTERFACE 5u
#define PXT_DEVICE_ARRIVAL         0x8000u
#define PXT_DEVICE_REMOVE_COMPLETE 0x8004u

typedef struct PxtDeviceInterfaceNotification {
  uint32_t size;        /* total size in bytes, path and its NUL included */
  uint32_t deviceType;  /* PXT_DEVTYP_DEVICEINTERFACE */
  uint32_t reserved;
  uint8_t classGuid[16];
  char name[1];         /* NUL-terminated interface path, continues past the record */
} PxtDeviceInterfaceNotification;

PXT_EXPORT uint32_t PXT_API ListVOXADevices(char* productNames, uint32_t* productNamesSize,
                                            char* deviceIds, uint32_t* deviceIdsSize);

PXT_EXPORT uint32_t PXT_API GetwBCDDeviceFWVersion(const char* deviceId, uint32_t deviceIdLength,
                                                   uint32_t* firmwareVersion, uint32_t* loaderVersion,
                                                   int32_t* deviceType, uint16_t* terminalNumber,
                                                   char* manufacturerData);

PXT_EXPORT uint32_t PXT_API GetDFUAttributes(const char* deviceId, uint32_t deviceIdLength,
                                             uint32_t* attributes);

PXT_EXPORT uint32_t PXT_API PXTDeviceFirmwareUpgrade(const char* deviceId, uint32_t deviceIdLength,
                                                     PackageEntry* firmwareEntry, const char* backupPath);

PXT_EXPORT uint32_t PXT_API GetUpgradeStatus(uint32_t* uploadedBytes, uint32_t* downloadPercent,
                                             uint32_t* phase, uint32_t* statusCode);

PXT_EXPORT uint32_t PXT_API ConfigurationChange(uint32_t eventCode, const void* eventData);

/* Asks the running transfer to stop.
 * 0: the stop is taken (or no transfer runs). The worker sends nothing more
 *    to the terminal and ends soon after; its status block then holds
 *    statusCode 22 (UPG_ST_PIN_ABORTED) when it was stopped before the terminal
 *    accepted the request to leave application mode (the PIN dialogue included),
 *    or 17 (UPG_ST_DEVICE_LOST) when it was stopped while it only waited for a
 *    terminal that has left (for its loader to appear after the detach, or for
 *    its return after manifestation).
 * UPG_E_STOP_REFUSED: refused, because bytes may still be written to the
 *    terminal (from its acceptance of the detach on, while the DFU exchange
 *    runs); the transfer goes on. */
PXT_EXPORT uint32_t PXT_API StopUpgrade(void);

#ifdef __cplusplus
}
#endif

#endif
