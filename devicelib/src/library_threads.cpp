#include "library_threads.h"

#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/sync/thread.h"

namespace pxt {
namespace {

struct ThreadCount {
  std::mutex lock;
  std::condition_variable changed;
  int running = 0;

  void Add(int delta) {
    std::lock_guard<std::mutex> guard(lock);
    running += delta;
    changed.notify_all();
  }
};

// Never destroyed: detached threads may still report their end during exit.
ThreadCount& Count() {
  static auto* count = new ThreadCount;
  return *count;
}

}  // namespace

bool StartLibraryThread(std::function<void()> body) {
  Count().Add(+1);
  platform::Thread thread;
  bool started = false;
  try {
    started = thread.Start([body = std::move(body)] {
      body();
      Count().Add(-1);
    });
  } catch (const std::bad_alloc&) {
    started = false;  // no memory for the thread's state: same as no thread
  }
  if (!started) {
    Count().Add(-1);
    return false;
  }
  thread.Detach();
  return true;
}

bool WaitForLibraryThreads(std::chrono::milliseconds timeout) {
  auto& count = Count();
  std::unique_lock<std::mutex> guard(count.lock);
  return count.changed.wait_for(guard, timeout, [&count] { return count.running == 0; });
}

}  // namespace pxt
