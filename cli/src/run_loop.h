// The program's one loop while a run is followed: the monitor's timers on
// the steady clock and device-change notifications from the bus moved onto
// this thread (the signals that ask the program to stop: interrupts.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "session/run_timers.h"

namespace cli {

struct DeviceChange {
  std::uint32_t event = 0;
  std::string classGuid;
  std::string path;
};

class RunLoop : public session::RunTimers {
 public:
  using Clock = std::chrono::steady_clock;

  RunLoop();
  ~RunLoop() override;
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  void StartTimer(int timerId, int periodMs) override;
  void StopTimer(int timerId) override;

  // Runs until done() holds: timers fire onTimer, notifications onChange,
  // and onIdle runs after each wake-up (progress redraws, the signal check).
  void Run(const std::function<bool()>& done, const std::function<void(int)>& onTimer,
           const std::function<void(const DeviceChange&)>& onChange, const std::function<void()>& onIdle);

  // Hands every notification queued so far to onChange at once. Called
  // before a transfer starts: what arrived while none ran (the last one's
  // returning terminal) is an idle change, and must not reach the events of
  // the next transfer's worker.
  void HandQueuedChanges(const std::function<void(const DeviceChange&)>& onChange);

 private:
  void Post(DeviceChange change);
  std::deque<DeviceChange> TakeQueuedChanges();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<DeviceChange> changes_;
  struct Timer {
    Clock::duration period;
    Clock::time_point due;
  };
  std::map<int, Timer> timers_;
  std::uint64_t readerSubscription_ = 0;
  std::uint64_t usbSubscription_ = 0;
};

}  // namespace cli
