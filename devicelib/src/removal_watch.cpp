#include "removal_watch.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "driver_requests.h"
#include "event_owner.h"
#include "library_threads.h"
#include "platform/sync/clock.h"

namespace pxt {
namespace {

constexpr std::uint32_t kWatchStartWaitMs = 5000;
// The watch thread only closes a handle once its event is set; this is ample.
constexpr auto kWatchCloseWait = std::chrono::seconds(10);

}  // namespace

// What the armer and the watch thread share.
struct RemovalWatch::State {
  SharedDevice device;  // the watch thread's share, dropped when the event is set
  EventOwner watchEvent;
  EventOwner startEvent;
  // Our own thread's end, not the terminal's: a plain condition, off the clock.
  std::mutex finishLock;
  std::condition_variable finishChanged;
  bool finished = false;

  void Watch() {
    platform::SetEvent(startEvent.Handle());
    if (platform::WaitForEvent(watchEvent.Handle(), platform::kInfinite) == platform::WaitResult::Signalled) {
      device.reset();
    }
    std::lock_guard<std::mutex> lock(finishLock);
    finished = true;
    finishChanged.notify_all();
  }
};

RemovalWatch RemovalWatch::Arm(const SharedDevice& device, bool* outOfMemory) {
  if (outOfMemory) *outOfMemory = false;
  std::shared_ptr<State> state;
  try {
    state = std::make_shared<State>();
  } catch (const std::bad_alloc&) {
    if (outOfMemory) *outOfMemory = true;
    return {};
  }
  if (!device) return {};
  state->device = device;
  state->watchEvent = EventOwner::Create();
  state->startEvent = EventOwner::Create();
  if (!state->watchEvent.IsValid() || !state->startEvent.IsValid()) return {};
  if (DfuRegisterRemovalEvent(*device, state->watchEvent.Handle())) return {};
  if (!StartLibraryThread([state] { state->Watch(); })) return {};
  // A thread that starts later still finds its record and events alive: it
  // holds its own reference.
  (void)platform::WaitForEvent(state->startEvent.Handle(), kWatchStartWaitMs);
  RemovalWatch watch;
  watch.state_ = std::move(state);
  return watch;
}

RemovalWatch& RemovalWatch::operator=(RemovalWatch&& other) noexcept {
  if (this != &other) {
    End();
    state_ = std::move(other.state_);
  }
  return *this;
}

platform::EventHandle RemovalWatch::Event() const {
  return state_ ? state_->watchEvent.Handle() : platform::kInvalidEvent;
}

void RemovalWatch::End() {
  if (!state_) return;
  const platform::EventHandle event = state_->watchEvent.Handle();
  if (platform::WaitForEvent(event, 0) == platform::WaitResult::TimedOut) platform::SetEvent(event);
}

bool RemovalWatch::EndAndWaitForClose() {
  if (!state_) return true;
  End();
  std::unique_lock<std::mutex> lock(state_->finishLock);
  return state_->finishChanged.wait_for(lock, kWatchCloseWait, [this] { return state_->finished; });
}

}  // namespace pxt
