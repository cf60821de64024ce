// The removal watch: an event the driver sets when the terminal goes away, and a
// thread that shares the driver handle and lets go of it as soon as the event
// is set. Whoever wants the watch ended sets the event.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "device_owner.h"
#include "platform/sync/events.h"

namespace pxt {

// Shared by the watch thread and whoever armed it, so that neither side ever
// touches an event the other has already closed: both events close with the
// last reference.
class RemovalWatch {
 public:
  // Registers a new watch event for device and starts the watch thread, which
  // then holds a share of the device. Null when no watch could be armed.
  // outOfMemory (if given) tells whether that was for want of memory, which
  // an export reports as 14 rather than going on.
  static std::shared_ptr<RemovalWatch> Arm(const SharedDevice& device, bool* outOfMemory = nullptr);

  RemovalWatch() = default;
  ~RemovalWatch();
  RemovalWatch(const RemovalWatch&) = delete;
  RemovalWatch& operator=(const RemovalWatch&) = delete;

  platform::EventHandle Event() const { return watchEvent_; }
  // Sets the event unless it already is (a 0 ms wait succeeds), which ends the
  // watch; its thread lets go of its share of the device.
  void End();
  // Ends the watch and waits (real time, bounded) until its thread has let go
  // of its share: once the caller has let go of its own, the handle is then
  // closed and the terminal can be opened again at once. False when the
  // thread did not finish in time.
  bool EndAndWaitForClose();

 private:
  void Watch();
  void MarkFinished();

  SharedDevice device_;  // the watch thread's share, dropped when the event is set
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
