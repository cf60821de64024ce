// The library's process-wide state for the transfer code: the status block
// behind GetUpgradeStatus and the two device-change events.
#pragma once

#include <cstdint>

#include "platform/sync/events.h"

namespace pxt {

enum class StatusValue { UploadedBytes, DownloadPercent, Phase, StatusCode };

// Each call is one acquisition of statusLock: a reader sees every write whole,
// and sees the values of several writes as of one moment between two of them.
void SetStatusValue(StatusValue which, std::uint32_t value);
void AddStatusValue(StatusValue which, std::uint32_t amount);  // e.g. bytes written to the backup
std::uint32_t StatusValueOf(StatusValue which);
// All four to 0, one value at a time, as a transfer worker does at its start.
void ResetStatusBlock();

// kInvalidEvent when creation failed at load or after unload.
platform::EventHandle ArrivalEvent();
platform::EventHandle RemovalEvent();

// Load and unload of the library. They run by themselves when the library is
// loaded and unloaded (also when the core is linked statically), the unload
// also at the end of the process once a library thread was started; tests
// call them to check what a late caller sees. The unload waits (bounded) for
// the library's threads before it closes the events.
void LibraryAttach();
void LibraryDetach();

}  // namespace pxt
