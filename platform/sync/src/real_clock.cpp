// The real clock, and the choice of the clock every wait and sleep goes through.
#include <atomic>
#include <chrono>
#include <thread>

#include "event_table.h"
#include "platform/sync/clock.h"

namespace platform {
namespace {

class RealClock final : public Clock {
 public:
  std::uint64_t NowMs() override {
    // The epoch of steady_clock is arbitrary but monotonic, which matches the promise that NowMs
    // never goes back.
    auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count());
  }

  void SleepMs(std::uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  WaitResult Wait(EventHandle event, std::uint32_t timeoutMs) override {
    // A span of one lets a single wait share the table's all-events wait.
    return detail::WaitEventsRealTime(std::span(&event, 1), timeoutMs);
  }

  WaitResult WaitAll(std::span<const EventHandle> events, std::uint32_t timeoutMs) override {
    return detail::WaitEventsRealTime(events, timeoutMs);
  }
};

RealClock realClock;
// nullptr means the real clock is in force. The release store pairs with the acquire load, so a
// thread that sees an installed clock also sees it fully constructed.
std::atomic<Clock*> installedClock{nullptr};

}  // namespace

Clock& CurrentClock() {
  Clock* clock = installedClock.load(std::memory_order_acquire);
  return clock != nullptr ? *clock : realClock;
}

void InstallClock(Clock* clock) { installedClock.store(clock, std::memory_order_release); }

void SleepMs(std::uint32_t ms) { CurrentClock().SleepMs(ms); }

std::uint64_t NowMs() { return CurrentClock().NowMs(); }

}  // namespace platform
