// The owner's side of a thread, the same on every system.
#include "platform/sync/thread.h"

namespace platform {

Thread::Thread() = default;

Thread::~Thread() { Join(); }

Thread::Thread(Thread&& other) noexcept : native_(std::move(other.native_)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    Join();
    native_ = std::move(other.native_);
  }
  return *this;
}

}  // namespace platform
