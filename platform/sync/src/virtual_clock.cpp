/*
 * Keeps a virtual millisecond time that only moves forward, and a queue of actions ordered by time
 * and then by scheduling sequence. Sleeps and finite waits run the due actions one at a time,
 * jumping the time to each action's time, then move it to their deadline. Actions run outside the
 * mutex, so an action may schedule further actions or set events. A wait whose events are still
 * unset falls back to a real-time wait, bounded by a grace or endless when infinite, so another
 * real thread can still end it.
 */
#include "platform/sync/virtual_clock.h"

#include <algorithm>
#include <thread>

#include "event_table.h"

namespace platform {

VirtualClock::VirtualClock(RealGrace grace, std::uint64_t startMs) : nowMs_(startMs), grace_(grace) {}

std::uint64_t VirtualClock::NowMs() {
  std::lock_guard lock(mutex_);
  return nowMs_;
}

void VirtualClock::MoveTo(std::uint64_t timeMs) {
  std::lock_guard lock(mutex_);
  nowMs_ = std::max(nowMs_, timeMs);
}

bool VirtualClock::RunNextActionUntil(std::uint64_t untilMs) {
  std::function<void()> action;
  {
    std::lock_guard lock(mutex_);
    auto next = actions_.begin();
    // The earliest action is first in the map; one later than untilMs stays queued and ends the
    // draining.
    if (next == actions_.end() || next->first.first > untilMs) return false;
    // The max keeps time from going back when a past action runs: at 1100, an action for 500 runs
    // with the time still 1100.
    nowMs_ = std::max(nowMs_, next->first.first);
    action = std::move(next->second);
    actions_.erase(next);
  }
  // Called after the lock is released, since the action may call At or another clock method that
  // takes mutex_.
  action();
  return true;
}

void VirtualClock::SleepMs(std::uint32_t ms) {
  std::uint64_t deadline = NowMs() + ms;
  while (RunNextActionUntil(deadline)) {
  }
  MoveTo(deadline);
  std::this_thread::yield();  // let real threads move while virtual time jumps
}

WaitResult VirtualClock::Wait(EventHandle event, std::uint32_t timeoutMs) {
  return WaitAll(std::span(&event, 1), timeoutMs);
}

WaitResult VirtualClock::WaitAll(std::span<const EventHandle> events, std::uint32_t timeoutMs) {
  const bool infinite = timeoutMs == kInfinite;
  const std::uint64_t now = NowMs();
  // An infinite wait uses now as its deadline, so it runs only actions already due and never moves
  // time.
  const std::uint64_t deadline = infinite ? now : now + timeoutMs;
  for (;;) {
    switch (detail::QueryEvents(events)) {
      case detail::EventsState::AllSet:
        return WaitResult::Signalled;
      case detail::EventsState::Invalid:
        return WaitResult::Failed;
      case detail::EventsState::NotAllSet:
        break;
    }
    if (!RunNextActionUntil(deadline)) break;
  }
  // With no due action left, an infinite wait blocks in real time until another thread sets the
  // events or closes one.
  if (infinite) return detail::WaitEventsRealTime(events, kInfinite);

  std::uint32_t grace;
  {
    std::lock_guard lock(mutex_);
    // A timeout below kLongWaitFromMs gets the short grace, any other the long one, capped by the
    // timeout: grace {60000, 60000} with a 600000 timeout waits up to 60000 real ms.
    grace = std::min(timeoutMs < kLongWaitFromMs ? grace_.shortWaitMs : grace_.longWaitMs, timeoutMs);
  }
  if (grace > 0) {
    WaitResult result = detail::WaitEventsRealTime(events, grace);
    if (result != WaitResult::TimedOut) return result;
  }
  MoveTo(deadline);
  return WaitResult::TimedOut;
}

void VirtualClock::At(std::uint64_t atMs, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  actions_.emplace(std::make_pair(atMs, nextSequence_++), std::move(action));
}

void VirtualClock::SetEventAt(std::uint64_t atMs, EventHandle event) {
  At(atMs, [event] { SetEvent(event); });
}

void VirtualClock::ResetEventAt(std::uint64_t atMs, EventHandle event) {
  At(atMs, [event] { ResetEvent(event); });
}

void VirtualClock::SetRealGrace(RealGrace grace) {
  std::lock_guard lock(mutex_);
  grace_ = grace;
}

std::size_t VirtualClock::PendingActions() {
  std::lock_guard lock(mutex_);
  return actions_.size();
}

}  // namespace platform
