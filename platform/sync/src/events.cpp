// The process-wide table of manual-reset events. Handles count up from 1 and
// are never reused, so a stale handle value can never reach a newer event; 0
// stays free because callers treat it like "no event".
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "event_table.h"

namespace platform {
namespace {

struct EventTable {
  std::mutex mutex;
  std::condition_variable changed;  // any set or close; waiters re-check their own events
  std::unordered_map<EventHandle, bool> signalled;
  EventHandle nextHandle = 1;
};

// Never destroyed: library destructors close their events during process exit,
// possibly after this file's statics would be gone.
EventTable& Table() {
  static EventTable* table = new EventTable;
  return *table;
}

detail::EventsState QueryLocked(const EventTable& table, std::span<const EventHandle> events) {
  if (events.empty()) return detail::EventsState::Invalid;
  bool allSet = true;
  for (EventHandle event : events) {
    auto found = table.signalled.find(event);
    if (found == table.signalled.end()) return detail::EventsState::Invalid;
    allSet = allSet && found->second;
  }
  return allSet ? detail::EventsState::AllSet : detail::EventsState::NotAllSet;
}

WaitResult ResultOf(detail::EventsState state) {
  switch (state) {
    case detail::EventsState::AllSet:
      return WaitResult::Signalled;
    case detail::EventsState::NotAllSet:
      return WaitResult::TimedOut;
    case detail::EventsState::Invalid:
      break;
  }
  return WaitResult::Failed;
}

bool ChangeSignal(EventHandle event, bool value) {
  EventTable& table = Table();
  {
    std::lock_guard lock(table.mutex);
    auto found = table.signalled.find(event);
    if (found == table.signalled.end()) return false;
    found->second = value;
  }
  if (value) table.changed.notify_all();
  return true;
}

}  // namespace

EventHandle CreateManualResetEvent() {
  EventTable& table = Table();
  std::lock_guard lock(table.mutex);
  if (table.nextHandle == std::numeric_limits<EventHandle>::max()) return kInvalidEvent;
  EventHandle event = table.nextHandle++;
  table.signalled.emplace(event, false);
  return event;
}

bool SetEvent(EventHandle event) { return ChangeSignal(event, true); }

bool ResetEvent(EventHandle event) { return ChangeSignal(event, false); }

bool CloseEvent(EventHandle event) {
  EventTable& table = Table();
  {
    std::lock_guard lock(table.mutex);
    if (table.signalled.erase(event) == 0) return false;
  }
  table.changed.notify_all();  // waiters on it must fail rather than sleep on
  return true;
}

namespace detail {

EventsState QueryEvents(std::span<const EventHandle> events) {
  EventTable& table = Table();
  std::lock_guard lock(table.mutex);
  return QueryLocked(table, events);
}

WaitResult WaitEventsRealTime(std::span<const EventHandle> events, std::uint32_t timeoutMs) {
  EventTable& table = Table();
  std::unique_lock lock(table.mutex);
  auto decided = [&] { return QueryLocked(table, events) != EventsState::NotAllSet; };
  if (timeoutMs == kInfinite) {
    table.changed.wait(lock, decided);
  } else {
    table.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), decided);
  }
  return ResultOf(QueryLocked(table, events));
}

}  // namespace detail
}  // namespace platform
