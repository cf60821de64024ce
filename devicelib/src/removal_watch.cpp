#include "removal_watch.h"

#include <chrono>
#include <new>

#include "driver_requests.h"
#include "library_threads.h"
#include "platform/sync/clock.h"

namespace pxt {
namespace {

constexpr std::uint32_t kWatchStartWaitMs = 5000;
// The watch thread only closes a handle once its event is set; this is ample.
constexpr auto kWatchCloseWait = std::chrono::seconds(10);

}  // namespace

std::shared_ptr<RemovalWatch> RemovalWatch::Arm(const SharedDevice& device, bool* outOfMemory) {
  if (outOfMemory) *outOfMemory = false;
  std::shared_ptr<RemovalWatch> watch;
  try {
    watch = std::make_shared<RemovalWatch>();
  } catch (const std::bad_alloc&) {
    if (outOfMemory) *outOfMemory = true;
    return nullptr;
  }
  if (!device) return nullptr;
  watch->device_ = device;
  watch->watchEvent_ = platform::CreateManualResetEvent();
  watch->startEvent_ = platform::CreateManualResetEvent();
  if (watch->watchEvent_ == platform::kInvalidEvent || watch->startEvent_ == platform::kInvalidEvent) return nullptr;
  if (DfuRegisterRemovalEvent(*device, watch->watchEvent_)) return nullptr;
  if (!StartLibraryThread([watch] { watch->Watch(); })) return nullptr;
  // A thread that starts later still finds its record and events alive: it
  // holds its own reference.
  (void)platform::WaitForEvent(watch->startEvent_, kWatchStartWaitMs);
  return watch;
}

RemovalWatch::~RemovalWatch() {
  if (watchEvent_ != platform::kInvalidEvent) platform::CloseEvent(watchEvent_);
  if (startEvent_ != platform::kInvalidEvent) platform::CloseEvent(startEvent_);
}

void RemovalWatch::End() {
  if (platform::WaitForEvent(watchEvent_, 0) == platform::WaitResult::TimedOut) platform::SetEvent(watchEvent_);
}

bool RemovalWatch::EndAndWaitForClose() {
  End();
  std::unique_lock<std::mutex> lock(finishLock_);
  return finishChanged_.wait_for(lock, kWatchCloseWait, [this] { return finished_; });
}

void RemovalWatch::MarkFinished() {
  std::lock_guard<std::mutex> lock(finishLock_);
  finished_ = true;
  finishChanged_.notify_all();
}

void RemovalWatch::Watch() {
  platform::SetEvent(startEvent_);
  if (platform::WaitForEvent(watchEvent_, platform::kInfinite) == platform::WaitResult::Signalled) device_.reset();
  MarkFinished();
}

}  // namespace pxt
