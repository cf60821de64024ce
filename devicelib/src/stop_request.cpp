#include "stop_request.h"

#include <mutex>
#include <vector>

#include "PXTDFUUpgrade.h"
#include "upgrade_errors.h"

namespace pxt {
namespace {

struct StopState {
  std::mutex lock;  // never held across a wait or a device request
  TransferStage stage = TransferStage::Idle;
  std::uint64_t run = 0;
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

std::uint64_t BeginTransferStages() {
  auto& s = State();
  std::lock_guard guard(s.lock);
  s.stage = TransferStage::BeforeAcceptance;
  s.taken = false;
  s.waitedEvents.clear();
  return ++s.run;
}

bool EnterTransferStage(TransferStage stage) {
  auto& s = State();
  std::lock_guard guard(s.lock);
  if (s.taken) return false;
  s.stage = stage;
  return true;
}

void EndTransferStages(std::uint64_t run) {
  auto& s = State();
  std::lock_guard guard(s.lock);
  if (run != s.run) return;
  s.stage = TransferStage::Idle;
  s.waitedEvents.clear();
}

bool StopTaken() {
  auto& s = State();
  std::lock_guard guard(s.lock);
  return s.taken;
}

std::error_code RequestStop() {
  auto& s = State();
  std::lock_guard guard(s.lock);
  if (s.stage == TransferStage::Idle) return {};
  if (!Stoppable(s.stage)) return UpgradeError::StopRefused;
  s.taken = true;
  // Under the lock: a waiter registers its events under it too, so none is missed.
  for (const platform::EventHandle event : s.waitedEvents) platform::SetEvent(event);
  return {};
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

}  // namespace pxt

extern "C" PXT_EXPORT uint32_t PXT_API StopUpgrade(void) { return pxt::ExportedCode(pxt::RequestStop()); }
