// The process-wide table of manual-reset events on Windows: each handle value
// names a system event. Handles count up from 1 and are never reused, so a
// stale handle value can never reach a newer event; 0 stays free because
// callers treat it like "no event".
#include <windows.h>

#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "event_table.h"

namespace platform {
namespace {

// A system event and its companion that is set when the handle value is
// closed, so that a waiter in another thread fails instead of sleeping on.
// Waiters hold the entry, so the system handles outlive a close during a wait.
struct Entry {
  HANDLE event = nullptr;
  HANDLE closed = nullptr;
  Entry() = default;
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  ~Entry() {
    if (event != nullptr) CloseHandle(event);
    if (closed != nullptr) CloseHandle(closed);
  }
};
using EntryRef = std::shared_ptr<Entry>;

struct EventTable {
  std::mutex mutex;  // also makes a query of several events one moment
  std::unordered_map<EventHandle, EntryRef> entries;
  EventHandle nextHandle = 1;
};

// Never destroyed: library destructors close their events during process exit,
// possibly after this file's statics would be gone.
EventTable& Table() {
  static EventTable* table = new EventTable;
  return *table;
}

bool IsSignalled(HANDLE handle) { return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }

EntryRef Find(EventTable& table, EventHandle event) {
  auto found = table.entries.find(event);
  return found == table.entries.end() ? nullptr : found->second;
}

detail::EventsState QueryLocked(EventTable& table, std::span<const EventHandle> events) {
  if (events.empty()) return detail::EventsState::Invalid;
  bool allSet = true;
  for (EventHandle event : events) {
    EntryRef entry = Find(table, event);
    if (!entry) return detail::EventsState::Invalid;
    allSet = allSet && IsSignalled(entry->event);
  }
  return allSet ? detail::EventsState::AllSet : detail::EventsState::NotAllSet;
}

bool ChangeSignal(EventHandle event, bool value) {
  EventTable& table = Table();
  std::lock_guard lock(table.mutex);
  EntryRef entry = Find(table, event);
  if (!entry) return false;
  return (value ? ::SetEvent(entry->event) : ::ResetEvent(entry->event)) != FALSE;
}

HANDLE NewManualResetEvent() { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }

// Milliseconds left before deadline, as the system's waits take them.
DWORD Remaining(ULONGLONG deadline, std::uint32_t timeoutMs) {
  if (timeoutMs == kInfinite) return INFINITE;
  ULONGLONG now = GetTickCount64();
  return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
}

}  // namespace

EventHandle CreateManualResetEvent() {
  auto entry = std::make_shared<Entry>();
  entry->event = NewManualResetEvent();
  entry->closed = NewManualResetEvent();
  if (entry->event == nullptr || entry->closed == nullptr) return kInvalidEvent;
  EventTable& table = Table();
  std::lock_guard lock(table.mutex);
  if (table.nextHandle == std::numeric_limits<EventHandle>::max()) return kInvalidEvent;
  EventHandle event = table.nextHandle++;
  table.entries.emplace(event, std::move(entry));
  return event;
}

bool SetEvent(EventHandle event) { return ChangeSignal(event, true); }

bool ResetEvent(EventHandle event) { return ChangeSignal(event, false); }

bool CloseEvent(EventHandle event) {
  EventTable& table = Table();
  std::lock_guard lock(table.mutex);
  auto found = table.entries.find(event);
  if (found == table.entries.end()) return false;
  ::SetEvent(found->second->closed);
  table.entries.erase(found);
  return true;
}

namespace detail {

EventsState QueryEvents(std::span<const EventHandle> events) {
  EventTable& table = Table();
  std::lock_guard lock(table.mutex);
  return QueryLocked(table, events);
}

// The system's wait-for-all cannot also end on a close, so the wait sleeps on
// the close companions and one event that is not set yet, and asks again
// whenever one of them is signalled: all set at one moment, or closed.
WaitResult WaitEventsRealTime(std::span<const EventHandle> events, std::uint32_t timeoutMs) {
  std::vector<EntryRef> entries;
  {
    EventTable& table = Table();
    std::lock_guard lock(table.mutex);
    if (events.empty() || events.size() >= MAXIMUM_WAIT_OBJECTS) return WaitResult::Failed;
    for (EventHandle event : events) {
      EntryRef entry = Find(table, event);
      if (!entry) return WaitResult::Failed;
      entries.push_back(std::move(entry));
    }
  }
  std::vector<HANDLE> signals;
  std::vector<HANDLE> sleepOn;
  for (const EntryRef& entry : entries) signals.push_back(entry->event);
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    sleepOn.clear();
    HANDLE unset = nullptr;
    for (const EntryRef& entry : entries) {
      if (IsSignalled(entry->closed)) return WaitResult::Failed;
      sleepOn.push_back(entry->closed);
      if (unset == nullptr && !IsSignalled(entry->event)) unset = entry->event;
    }
    DWORD now = WaitForMultipleObjects(static_cast<DWORD>(signals.size()), signals.data(), TRUE, 0);
    if (now < WAIT_OBJECT_0 + signals.size()) return WaitResult::Signalled;
    if (now == WAIT_FAILED) return WaitResult::Failed;
    DWORD left = Remaining(deadline, timeoutMs);
    if (left == 0) return WaitResult::TimedOut;
    // All were set a moment ago and one was reset since: wait on any of them.
    sleepOn.push_back(unset != nullptr ? unset : signals.front());
    DWORD woke = WaitForMultipleObjects(static_cast<DWORD>(sleepOn.size()), sleepOn.data(), FALSE, left);
    if (woke == WAIT_FAILED) return WaitResult::Failed;
  }
}

}  // namespace detail
}  // namespace platform
