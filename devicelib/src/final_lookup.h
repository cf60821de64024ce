// The end of every run that reached the DFU transfer: the last look for the
// terminal in DFU mode, which decides whether it runs its new firmware.
#pragma once

#include <cstdint>

#include "device_id.h"

namespace pxt {

// After the machine: with no error, a terminal still found in DFU mode reports
// its bStatus, or 16 when it cannot be asked or names no error (it does not run
// its new firmware either way); phase DONE ends every run.
void FinishDfuTransfer(std::uint32_t errorCode, const DeviceIdKey& deviceId);

}  // namespace pxt
