// Who closes an event, said by a type, as DeviceOwner says it for driver
// handles. An EventOwner holds one event it created and closes it exactly
// once: when it goes, when it is closed, or when another event is moved into
// it. Moving hands that duty on; the moved-from owner holds nothing. The
// frame's arrival and removal events are the library's for its whole life:
// records that only use them keep their bare handles.
#pragma once

#include "platform/sync/events.h"

namespace pxt {

class EventOwner {
 public:
  EventOwner() = default;
  // A new manual-reset event, not signalled; IsValid() tells whether one
  // could be created.
  static EventOwner Create();

  ~EventOwner() { Close(); }
  EventOwner(EventOwner&& other) noexcept;
  EventOwner& operator=(EventOwner&& other) noexcept;
  EventOwner(const EventOwner&) = delete;
  EventOwner& operator=(const EventOwner&) = delete;

  bool IsValid() const { return handle_ != platform::kInvalidEvent; }
  // The value that waits, sets and the driver's registration take; the owner
  // keeps it.
  platform::EventHandle Handle() const { return handle_; }
  void Close();

 private:
  platform::EventHandle handle_ = platform::kInvalidEvent;
};

}  // namespace pxt
