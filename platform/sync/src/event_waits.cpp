// What the event table offers on every system, in terms of its queries and
// the clock in force.
#include "event_table.h"
#include "platform/sync/clock.h"

namespace platform {

bool IsEventSet(EventHandle event) {
  return detail::QueryEvents(std::span(&event, 1)) == detail::EventsState::AllSet;
}

WaitResult WaitForEvent(EventHandle event, std::uint32_t timeoutMs) {
  return CurrentClock().Wait(event, timeoutMs);
}

WaitResult WaitForAllEvents(std::span<const EventHandle> events, std::uint32_t timeoutMs) {
  return CurrentClock().WaitAll(events, timeoutMs);
}

}  // namespace platform
