/*
 * Runs the single-threaded wait loop while a transfer is followed. Bus notifications arrive
 * through Post into a mutex-guarded queue and wake the condition variable. Run waits until the
 * earliest timer is due, a change is queued or the longest sleep passes. It then hands the queued
 * changes, the due timers and the idle step to the callbacks on its own thread. timers_ is read
 * and written without the lock, so timers are started and stopped from the thread that runs the
 * loop.
 */
#include "run_loop.h"

#include <algorithm>
#include <vector>

#include "platform/devices/device_bus.h"

namespace cli {

namespace {

constexpr char kSmartCardReaderClass[] = "{50DD5230-BA8A-11D1-BF5D-0000F805F530}";
constexpr char kUsbDeviceClass[] = "{A5DCBF10-6530-11D2-901F-00C04FB951ED}";

}  // namespace

RunLoop::RunLoop() {
  // The callback captures this; the destructor unsubscribes before the queue and mutex it posts to
  // are destroyed.
  auto post = [this](std::uint32_t event, const std::string& classGuid, const std::string& path) {
    Post({event, classGuid, path});
  };
  readerSubscription_ = platform::CurrentBus()->Subscribe(kSmartCardReaderClass, post);
  usbSubscription_ = platform::CurrentBus()->Subscribe(kUsbDeviceClass, post);
}

RunLoop::~RunLoop() {
  // An id of 0 means that subscription was never made.
  if (readerSubscription_ != 0) platform::CurrentBus()->Unsubscribe(readerSubscription_);
  if (usbSubscription_ != 0) platform::CurrentBus()->Unsubscribe(usbSubscription_);
}

void RunLoop::Post(DeviceChange change) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    changes_.push_back(std::move(change));
  }
  // Notifying after the lock is released keeps the woken loop from blocking at once on the mutex.
  wake_.notify_one();
}

std::deque<DeviceChange> RunLoop::TakeQueuedChanges() {
  std::deque<DeviceChange> changes;
  const std::lock_guard<std::mutex> lock(mutex_);
  // The swap leaves the queue empty under the lock, and the callbacks then run without it.
  changes.swap(changes_);
  return changes;
}

void RunLoop::HandQueuedChanges(const std::function<void(const DeviceChange&)>& onChange) {
  for (const DeviceChange& change : TakeQueuedChanges()) onChange(change);
}

void RunLoop::StartTimer(int timerId, int periodMs) {
  const auto period = std::chrono::milliseconds(periodMs);
  // Starting an existing id replaces its period and due time; the first firing comes one period
  // after the start.
  timers_[timerId] = {period, Clock::now() + period};
}

void RunLoop::StopTimer(int timerId) { timers_.erase(timerId); }

void RunLoop::Run(const std::function<bool()>& done, const std::function<void(int)>& onTimer,
                  const std::function<void(const DeviceChange&)>& onChange, const std::function<void()>& onIdle) {
  // A signal interrupts no wait here; the longest sleep bounds how late it is seen.
  constexpr auto kLongestSleep = std::chrono::milliseconds(100);
  while (!done()) {
    Clock::time_point wakeAt = Clock::now() + kLongestSleep;
    // The wait never outlasts the earliest timer: a timer due in 30 ms wakes the loop after 30 ms
    // instead of 100.
    for (const auto& [id, timer] : timers_) wakeAt = std::min(wakeAt, timer.due);
    std::deque<DeviceChange> changes;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Returns at once if changes are already queued, and the predicate absorbs spurious
      // wake-ups.
      wake_.wait_until(lock, wakeAt, [&] { return !changes_.empty(); });
      changes.swap(changes_);
    }
    for (const DeviceChange& change : changes) onChange(change);
    // Fire every timer that is due, each once; a timer the callback stops or
    // restarts is looked up afresh.
    const Clock::time_point now = Clock::now();
    std::vector<int> due;
    for (const auto& [id, timer] : timers_) {
      if (timer.due <= now) due.push_back(id);
    }
    for (const int id : due) {
      const auto timer = timers_.find(id);
      // Looked up again because an earlier callback in this pass may have stopped or restarted it.
      if (timer == timers_.end() || timer->second.due > now) continue;
      // The next due time counts from now, not from the old due time, so a late timer fires once
      // instead of catching up.
      timer->second.due = now + timer->second.period;
      onTimer(id);
      // No further timers fire once the run is done, but onIdle still runs for this pass.
      if (done()) break;
    }
    onIdle();
  }
}

}  // namespace cli
