// The end of every run that reached the DFU transfer: the last look for the
// terminal in DFU mode, which decides whether it runs its new firmware.
#pragma once

#include <cstdint>

#include "driver_lookup.h"

namespace pxt {

// After the machine: with no error, a terminal still found in DFU mode reports
// its bStatus, or 16 when it cannot be asked or names no error (it does not run
// its new firmware either way); phase DONE ends every run.
// The terminal is looked for as the reconnect does: its device id, or its USB
// port, so that a loader reporting another serial number (or none) that is
// still there after a failed manifestation is not taken for success.
void FinishDfuTransfer(std::uint32_t errorCode, const RunTerminal& terminal);

}  // namespace pxt
