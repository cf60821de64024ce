#include "stop_request.h"

#include <mutex>
#include <vector>

#include "PXTDFUUpgrade.h"

namespace pxt {
namespace {

struct StopState {
  std::mutex lock;  // never held across a wait or a device request
  TransferStage stage = TransferStage::Idle;
  bool taken = false;
  std::vector<platform::EventHandle> waitedEvents;  // set by a taken stop to end the wait
};

// Never destroyed: a detached worker may still leave its last stage during exit.
StopState& State() {
  static auto* state = new StopState;
  return *state;
}

bool Stoppable(TransferStage stage) {
  return stage == TransferStage::BeforeAcceptance || stage == TransferStage::TerminalAway;
}

}  // namespace

void BeginTransferStages() {
  auto& s = State();
  std::lock_guard guard(s.lock);
  s.stage = TransferStage::BeforeAcceptance;
  s.taken = false;
  s.waitedEvents.clear();
}

bool EnterTransferStage(TransferStage stage) {
  auto& s = State();
  std::lock_guard guard(s.lock);
  if (s.taken) return false;
  s.stage = stage;
  return true;
}

void EndTransferStages() {
  auto& s = State();
  std::lock_guard guard(s.lock);
  s.stage = TransferStage::Idle;
  s.waitedEvents.clear();
}

bool StopTaken() {
  auto& s = State();
  std::lock_guard guard(s.lock);
  return s.taken;
}

std::uint32_t RequestStop() {
  auto& s = State();
  std::lock_guard guard(s.lock);
  if (s.stage == TransferStage::Idle) return 0;
  if (!Stoppable(s.stage)) return UPG_E_STOP_REFUSED;
  s.taken = true;
  // Under the lock: a waiter registers its events under it too, so none is missed.
  for (const platform::EventHandle event : s.waitedEvents) platform::SetEvent(event);
  return 0;
}

StoppableWaitResult WaitUnlessStopped(std::span<const platform::EventHandle> events, std::uint32_t timeoutMs) {
  auto& s = State();
  {
    std::lock_guard guard(s.lock);
    if (s.taken) return StoppableWaitResult::Stopped;
    s.waitedEvents.assign(events.begin(), events.end());
  }
  const platform::WaitResult result = platform::WaitForAllEvents(events, timeoutMs);
  {
    std::lock_guard guard(s.lock);
    s.waitedEvents.clear();
    if (s.taken) return StoppableWaitResult::Stopped;
  }
  switch (result) {
    case platform::WaitResult::Signalled: return StoppableWaitResult::Signalled;
    case platform::WaitResult::TimedOut: return StoppableWaitResult::TimedOut;
    case platform::WaitResult::Failed: break;
  }
  return StoppableWaitResult::Failed;
}

StoppableWaitResult WaitUnlessStopped(platform::EventHandle event, std::uint32_t timeoutMs) {
  return WaitUnlessStopped(std::span(&event, 1), timeoutMs);
}

StoppableWaitResult WaitWhileTerminalAway(std::span<const platform::EventHandle> events, std::uint32_t timeoutMs) {
  (void)EnterTransferStage(TransferStage::TerminalAway);
  const StoppableWaitResult result = WaitUnlessStopped(events, timeoutMs);
  // Back to the exchange, which refuses a stop, unless one has been taken.
  (void)EnterTransferStage(TransferStage::Committed);
  return result;
}

}  // namespace pxt

extern "C" PXT_EXPORT uint32_t PXT_API StopUpgrade(void) { return pxt::RequestStop(); }
