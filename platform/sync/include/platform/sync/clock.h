// Every wait and sleep of the transfer engine goes through the current clock.
// Production runs on the real clock; tests install a virtual one and run
// budgets of hours in milliseconds.
#pragma once

#include <cstdint>
#include <span>

#include "platform/sync/events.h"

namespace platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start.
  virtual std::uint64_t NowMs() = 0;
  virtual void SleepMs(std::uint32_t ms) = 0;
  // Waits until the event is set or timeoutMs pass (kInfinite: no limit).
  virtual WaitResult Wait(EventHandle event, std::uint32_t timeoutMs) = 0;
  // Waits until all the events are set at once, or timeoutMs pass.
  virtual WaitResult WaitAll(std::span<const EventHandle> events, std::uint32_t timeoutMs) = 0;
};

// The clock in force; the real clock unless a test installed another.
Clock& CurrentClock();
// Installs a clock for the whole process; nullptr restores the real clock.
// The caller keeps the clock alive while it is installed.
void InstallClock(Clock* clock);

void SleepMs(std::uint32_t ms);  // CurrentClock().SleepMs
std::uint64_t NowMs();           // CurrentClock().NowMs

}  // namespace platform
