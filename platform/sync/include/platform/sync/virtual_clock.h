// A clock for tests: time is a number that waits and sleeps move forward at
// once, so budgets of hours run in milliseconds, and a test can script what
// happens at a given virtual time.
//
// Rules:
// - NowMs starts at startMs and never goes back. Virtual time is shared by all
//   threads: every finite wait and every sleep of any thread pushes it forward.
//   A test thread that only watches should sleep in real time, not on this clock.
// - SleepMs(ms) moves time to now + ms, running on the way every scheduled
//   action that falls due, in time order (equal times: in the order scheduled).
// - A finite Wait returns Signalled as soon as its event is set. Otherwise it
//   runs the actions due up to its deadline one by one, checking the event
//   after each; the clock stands at an action's time while it runs, so a wait
//   satisfied by an action returns with NowMs equal to that action's time.
//   If no action sets the event, the wait gives other real threads a chance:
//   it blocks for a grace of real time (never longer than its timeout): the
//   short grace for waits under 1,000 ms (poll waits, which mostly time out),
//   the long grace for longer ones (a thread's start, a device change), which
//   are the ones another thread usually ends. An event set in that window
//   counts as set at once and leaves time where it is. Only then does time
//   move to the deadline and the wait time out.
// - A wait of 0 ms runs the actions already due and never blocks.
// - A kInfinite wait never moves time: it runs the actions already due, then
//   blocks in real time until its event is set by another thread (or by an
//   action that another thread's wait or sleep runs).
// - Actions run on the waiting or sleeping thread, outside the clock's lock:
//   they may set events, schedule further actions and read NowMs. Two threads
//   that both move time may run two different actions at the same moment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <utility>

#include "platform/sync/clock.h"

namespace platform {

// Real milliseconds a virtual wait that no action ends leaves to other threads.
struct RealGrace {
  std::uint32_t shortWaitMs = 5;
  std::uint32_t longWaitMs = 250;
};

class VirtualClock final : public Clock {
 public:
  static constexpr std::uint32_t kLongWaitFromMs = 1000;
  static constexpr RealGrace kNoGrace{0, 0};  // outcomes depend on virtual time alone

  explicit VirtualClock(RealGrace grace = {}, std::uint64_t startMs = 0);

  std::uint64_t NowMs() override;
  void SleepMs(std::uint32_t ms) override;
  WaitResult Wait(EventHandle event, std::uint32_t timeoutMs) override;
  WaitResult WaitAll(std::span<const EventHandle> events, std::uint32_t timeoutMs) override;

  // Runs action when virtual time reaches atMs (at once, on the next wait or
  // sleep, when atMs has already passed).
  void At(std::uint64_t atMs, std::function<void()> action);
  void SetEventAt(std::uint64_t atMs, EventHandle event);
  void ResetEventAt(std::uint64_t atMs, EventHandle event);

  void SetRealGrace(RealGrace grace);
  std::size_t PendingActions();

 private:
  // Runs the earliest action due at or before untilMs; false when there is none.
  bool RunNextActionUntil(std::uint64_t untilMs);
  void MoveTo(std::uint64_t timeMs);

  std::mutex mutex_;
  std::uint64_t nowMs_;
  RealGrace grace_;
  std::uint64_t nextSequence_ = 0;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::function<void()>> actions_;  // (time, sequence)
};

}  // namespace platform
