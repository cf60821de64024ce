// Sending a terminal that waits in its loader back to its application. A run
// that ends before its first DNLOAD has not touched the firmware: the terminal
// can run it again at once instead of waiting in DFU mode for a replug.
#pragma once

#include <cstdint>
#include <system_error>

#include "device_owner.h"

namespace pxt {

// For a terminal in DFU mode to which no DNLOAD went in this run. Clears its
// state as DFU 1.1 allows (CLRSTATUS from dfuERROR, ABORT from dfuUPLOAD-IDLE)
// and resets it on the bus; a terminal with valid firmware then re-enumerates
// in application mode, one without comes back in DFU mode.
//
// Returns success once the reset was sent: the caller may wait for the terminal's
// removal and arrival. Otherwise nothing was reset: ERROR_INVALID_FUNCTION when
// the terminal is not waiting in its loader (in application mode, or in a
// download or manifestation, which a reset must not cut), else the system
// error of the state read or of the reset (a terminal gone or not answering).
// A failed CLRSTATUS or ABORT does not stop the reset, which alone suffices.
std::error_code ReturnToApplicationMode(DeviceRef device);

}  // namespace pxt
