// Threads on Windows: the system's own, started with the C runtime's
// _beginthreadex so that the runtime is set up for them.
#include <windows.h>
#include <process.h>

#include <new>

#include "platform/sync/thread.h"

namespace platform {

struct Thread::Native {
  HANDLE handle = nullptr;
  unsigned id = 0;
};

namespace {

// An exception that leaves the body ends the process, as with std::thread.
unsigned __stdcall RunBody(void* argument) noexcept {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
  (*body)();
  return 0;
}

}  // namespace

void Thread::NativeDelete::operator()(Native* native) const { delete native; }

bool Thread::Joinable() const { return native_ && native_->handle != nullptr; }

bool Thread::Start(std::function<void()> body) {
  if (Joinable() || !body) return false;
  std::unique_ptr<Native, NativeDelete> native(new (std::nothrow) Native);
  auto* argument = new (std::nothrow) std::function<void()>(std::move(body));
  if (!native || argument == nullptr) {
    delete argument;
    return false;
  }
  std::uintptr_t handle = _beginthreadex(nullptr, 0, RunBody, argument, 0, &native->id);
  if (handle == 0) {
    delete argument;  // no resources for another thread
    return false;
  }
  native->handle = reinterpret_cast<HANDLE>(handle);
  native_ = std::move(native);
  return true;
}

void Thread::Join() {
  if (!Joinable()) return;
  // A thread cannot join itself; it lets go instead of waiting forever.
  if (native_->id != GetCurrentThreadId()) WaitForSingleObject(native_->handle, INFINITE);
  CloseHandle(native_->handle);
  native_->handle = nullptr;
}

void Thread::Detach() {
  if (!Joinable()) return;
  CloseHandle(native_->handle);
  native_->handle = nullptr;
}

}  // namespace platform
