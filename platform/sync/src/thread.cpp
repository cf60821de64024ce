#include "platform/sync/thread.h"

#include <system_error>

namespace platform {

Thread::~Thread() { Join(); }

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    Join();
    thread_ = std::move(other.thread_);
  }
  return *this;
}

bool Thread::Start(std::function<void()> body) {
  if (thread_.joinable() || !body) return false;
  try {
    thread_ = std::thread(std::move(body));
  } catch (const std::system_error&) {
    return false;  // no resources for another thread
  }
  return true;
}

void Thread::Join() {
  if (!thread_.joinable()) return;
  // A thread cannot join itself; it lets go instead of aborting the process.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

void Thread::Detach() {
  if (thread_.joinable()) thread_.detach();
}

}  // namespace platform
