// Threads of the C++ library, where they are the system's own.
#include <new>
#include <system_error>
#include <thread>

#include "platform/sync/thread.h"

namespace platform {

struct Thread::Native {
  std::thread thread;
};

void Thread::NativeDelete::operator()(Native* native) const { delete native; }

bool Thread::Joinable() const { return native_ && native_->thread.joinable(); }

bool Thread::Start(std::function<void()> body) {
  if (Joinable() || !body) return false;
  try {
    native_.reset(new Native{std::thread(std::move(body))});
  } catch (const std::system_error&) {
    return false;  // no resources for another thread
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void Thread::Join() {
  if (!Joinable()) return;
  // A thread cannot join itself; it lets go instead of aborting the process.
  if (native_->thread.get_id() == std::this_thread::get_id()) {
    native_->thread.detach();
  } else {
    native_->thread.join();
  }
}

void Thread::Detach() {
  if (Joinable()) native_->thread.detach();
}

}  // namespace platform
