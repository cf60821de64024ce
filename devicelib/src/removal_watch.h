// The removal watch: an event the driver sets when the terminal goes away, and a
// thread that owns the driver handle and closes it as soon as the event is set.
// Whoever wants the handle closed and the watch ended sets the event.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/devices/device_bus.h"
#include "platform/sync/events.h"

namespace pxt {

// Shared by the watch thread and whoever armed it, so that neither side ever
// touches an event the other has already closed: both events close with the
// last reference.
class RemovalWatch {
 public:
  // Registers a new watch event for device and starts the watch thread, which
  // then owns the handle. Null when no watch could be armed: the handle then
  // stays with the caller. outOfMemory (if given) tells whether that was for
  // want of memory, which an export reports as 14 rather than going on.
  static std::shared_ptr<RemovalWatch> Arm(platform::DeviceHandle device, bool* outOfMemory = nullptr);

  RemovalWatch() = default;
  ~RemovalWatch();
  RemovalWatch(const RemovalWatch&) = delete;
  RemovalWatch& operator=(const RemovalWatch&) = delete;

  platform::EventHandle Event() const { return watchEvent_; }
  // Sets the event unless it already is (a 0 ms wait succeeds), which ends the
  // watch and closes the driver handle.
  void End();
  // Ends the watch and waits (real time, bounded) until its thread has let go
  // of the driver handle, so that the terminal can be opened again at once.
  // False when the thread did not finish in time.
  bool EndAndWaitForClose();

 private:
  void Watch();
  void MarkFinished();

  platform::DeviceHandle device_ = platform::kInvalidDevice;
  platform::EventHandle watchEvent_ = platform::kInvalidEvent;
  platform::EventHandle startEvent_ = platform::kInvalidEvent;
  // Our own thread's end, not the terminal's: a plain condition, off the clock.
  std::mutex finishLock_;
  std::condition_variable finishChanged_;
  bool finished_ = false;
};

// The current watch's event, or an invalid one when no watch runs.
inline platform::EventHandle WatchEventOf(const std::shared_ptr<RemovalWatch>& watch) {
  return watch ? watch->Event() : platform::kInvalidEvent;
}

}  // namespace pxt
