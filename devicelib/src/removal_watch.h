// The removal watch: an event the driver sets when the terminal goes away, and a
// thread that shares the driver handle and lets go of it as soon as the event
// is set. Whoever wants the watch ended sets the event.
#pragma once

#include <cstdint>
#include <memory>

#include "device_owner.h"
#include "platform/sync/events.h"

namespace pxt {

// The armer's hold on a watch: move-only, and letting go of it ends the watch,
// so that no early return leaves a watch thread (and its share of the device)
// behind. The events live in a record shared with the watch thread, so that
// neither side ever touches an event the other has already closed: they close
// with the last of the two.
class RemovalWatch {
 public:
  // Registers a new watch event for device and starts the watch thread, which
  // then holds a share of the device. An unarmed watch when none could be
  // armed. outOfMemory (if given) tells whether that was for want of memory,
  // which an export reports as 14 rather than going on.
  static RemovalWatch Arm(const SharedDevice& device, bool* outOfMemory = nullptr);

  RemovalWatch() = default;  // no watch
  ~RemovalWatch() { End(); }
  RemovalWatch(RemovalWatch&& other) noexcept = default;
  // Ends the watch held so far before it takes other's.
  RemovalWatch& operator=(RemovalWatch&& other) noexcept;
  RemovalWatch(const RemovalWatch&) = delete;
  RemovalWatch& operator=(const RemovalWatch&) = delete;

  explicit operator bool() const { return state_ != nullptr; }
  // The watch event, or an invalid one when no watch is held.
  platform::EventHandle Event() const;
  // Sets the event unless it already is (a 0 ms wait succeeds), which ends the
  // watch; its thread lets go of its share of the device.
  void End();
  // Ends the watch and waits (real time, bounded) until its thread has let go
  // of its share: once the caller has let go of its own, the handle is then
  // closed and the terminal can be opened again at once. False when the
  // thread did not finish in time.
  bool EndAndWaitForClose();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace pxt
