// Real-time view of the event table for the clocks of this library.
#pragma once

#include <cstdint>
#include <span>

#include "platform/sync/events.h"

namespace platform::detail {

enum class EventsState { AllSet, NotAllSet, Invalid };

// Where the events stand right now; Invalid for an empty list or a closed handle.
EventsState QueryEvents(std::span<const EventHandle> events);

// Blocks the calling thread in real time until all events are set, timeoutMs
// pass (kInfinite: no limit) or one of the handles is closed.
WaitResult WaitEventsRealTime(std::span<const EventHandle> events, std::uint32_t timeoutMs);

}  // namespace platform::detail
