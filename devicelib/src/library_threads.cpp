#include "library_threads.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <iterator>
#include <list>
#include <mutex>
#include <new>

#include "platform/sync/thread.h"
#include "status_block.h"

namespace pxt {
namespace {

struct Slot {
  platform::Thread thread;
  bool ended = false;  // its work is done; only the join is left
};

class ThreadRegistry {
 public:
  bool Start(std::function<void()> body) {
    JoinEnded();
    std::lock_guard<std::mutex> guard(lock_);
    slots_.emplace_back();
    Slot* slot = &slots_.back();
    bool started = false;
    try {
      // Started under the lock: a thread that ends at once still finds its slot.
      started = slot->thread.Start([this, slot, body = std::move(body)]() mutable {
        body();
        body = nullptr;  // what the work held goes before the thread counts as ended
        MarkEnded(slot);
      });
    } catch (const std::bad_alloc&) {
      started = false;  // no memory for the thread's state: same as no thread
    }
    if (!started) {
      slots_.pop_back();
      return false;
    }
    ++running_;
    return true;
  }

  bool Running() {
    std::lock_guard<std::mutex> guard(lock_);
    return running_ != 0;
  }

  bool WaitAndJoin(std::chrono::milliseconds timeout) {
    bool allEnded = false;
    {
      std::unique_lock<std::mutex> guard(lock_);
      allEnded = changed_.wait_for(guard, timeout, [this] { return running_ == 0; });
    }
    JoinEnded();
    return allEnded;
  }

 private:
  void MarkEnded(Slot* slot) {
    std::lock_guard<std::mutex> guard(lock_);
    slot->ended = true;
    --running_;
    changed_.notify_all();
  }

  // Joins outside the lock: an ended thread only has to return.
  void JoinEnded() {
    std::list<Slot> ended;
    {
      std::lock_guard<std::mutex> guard(lock_);
      for (auto it = slots_.begin(); it != slots_.end();) {
        const auto next = std::next(it);
        if (it->ended) ended.splice(ended.end(), slots_, it);
        it = next;
      }
    }
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::list<Slot> slots_;  // guarded by lock_
  int running_ = 0;        // guarded by lock_
};

// Never destroyed: a thread that outlived the unload's wait still ends into it.
ThreadRegistry& Registry() {
  static auto* registry = new ThreadRegistry;
  return *registry;
}

// The process ends the way the library is unloaded. Registered with the first
// thread, so it runs before the statics made earlier (the bus, the events'
// table users, CT-API's terminals) go.
void UnloadAtProcessEnd() { LibraryDetach(); }

}  // namespace

bool StartLibraryThread(std::function<void()> body) {
  static const bool unloadAtExit = std::atexit(&UnloadAtProcessEnd) == 0;
  (void)unloadAtExit;
  try {
    return Registry().Start(std::move(body));
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool WaitForLibraryThreads(std::chrono::milliseconds timeout) { return Registry().WaitAndJoin(timeout); }

bool EndLibraryThreads(const std::function<void()>& askToStop) {
  // Asked again while waiting: a transfer that cannot be stopped at first
  // (its terminal is being written) may reach a point where it can (the
  // terminal has left and is waited for), and the end need not wait longer.
  constexpr std::chrono::milliseconds kAskAgain{100};
  ThreadRegistry& registry = Registry();
  const auto deadline = std::chrono::steady_clock::now() + kUnloadThreadWait;
  for (;;) {
    if (askToStop && registry.Running()) askToStop();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) return registry.WaitAndJoin(std::chrono::milliseconds(0));
    if (registry.WaitAndJoin(std::min(left, kAskAgain))) return true;
  }
}

}  // namespace pxt
