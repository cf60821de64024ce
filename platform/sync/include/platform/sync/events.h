// Manual-reset events named by small integer handles, so that a handle value
// fits the 4-byte input of the driver's removal-event request and any thread
// (or the simulated driver) can set an event it only knows by value.
#pragma once

#include <cstdint>
#include <span>

namespace platform {

using EventHandle = std::int32_t;
inline constexpr EventHandle kInvalidEvent = -1;
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

enum class WaitResult { Signalled, TimedOut, Failed };

// Creates an unnamed manual-reset event, initially not signalled.
// Returns kInvalidEvent when no event can be created.
EventHandle CreateManualResetEvent();
// Each returns false for a handle that is invalid or already closed.
bool SetEvent(EventHandle event);
bool ResetEvent(EventHandle event);
bool IsEventSet(EventHandle event);
bool CloseEvent(EventHandle event);

// Waits through the current clock (see clock.h); Failed for an invalid handle.
WaitResult WaitForEvent(EventHandle event, std::uint32_t timeoutMs);
// Waits until every one of the events is set at the same moment; Failed when the
// list is empty or any handle is invalid or gets closed during the wait.
WaitResult WaitForAllEvents(std::span<const EventHandle> events, std::uint32_t timeoutMs);

}  // namespace platform
