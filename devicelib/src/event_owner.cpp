/*
 * Implements EventOwner's creation, moves and closing. Each path takes the handle out with
 * std::exchange, which leaves the old holder invalid, so CloseEvent runs once for each event
 * created.
 */
#include "event_owner.h"

#include <utility>

namespace pxt {

EventOwner EventOwner::Create() {
  EventOwner owner;
  owner.handle_ = platform::CreateManualResetEvent();
  return owner;
}

EventOwner::EventOwner(EventOwner&& other) noexcept
    : handle_(std::exchange(other.handle_, platform::kInvalidEvent)) {}

EventOwner& EventOwner::operator=(EventOwner&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, platform::kInvalidEvent);
  }
  return *this;
}

void EventOwner::Close() {
  if (IsValid()) platform::CloseEvent(std::exchange(handle_, platform::kInvalidEvent));
}

}  // namespace pxt
