// The start of a firmware transfer: checks the image, finds the terminal on one
// of its three access paths, prepares the backup file and the removal watch and
// hands everything to a new worker thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "PXTDFUUpgrade.h"

namespace pxt {

inline constexpr std::uint32_t kWorkerStartWaitMs = 10000;

// What PXTDeviceFirmwareUpgrade does: 0 once the worker runs, else a result code.
std::uint32_t StartFirmwareUpgrade(const char* deviceId, std::uint32_t deviceIdLength,
                                   const PackageEntry* firmwareEntry, const char* backupPath);

// The application product id that a terminal in DFU mode names in its product
// string ("...PID_1300..."); 0xFFFF when the text holds none.
std::uint16_t ParseApplicationProductId(const std::uint8_t* descriptor, std::size_t received);

}  // namespace pxt
