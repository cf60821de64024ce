#include "removal_watch.h"

#include "driver_requests.h"
#include "library_threads.h"
#include "platform/sync/clock.h"

namespace pxt {
namespace {

constexpr std::uint32_t kWatchStartWaitMs = 5000;

}  // namespace

std::shared_ptr<RemovalWatch> RemovalWatch::Arm(platform::DeviceHandle device) {
  auto watch = std::make_shared<RemovalWatch>();
  watch->device_ = device;
  watch->watchEvent_ = platform::CreateManualResetEvent();
  watch->startEvent_ = platform::CreateManualResetEvent();
  if (watch->watchEvent_ == platform::kInvalidEvent || watch->startEvent_ == platform::kInvalidEvent) return nullptr;
  if (DfuRegisterRemovalEvent(device, watch->watchEvent_) != 0) return nullptr;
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

void RemovalWatch::Watch() {
  platform::SetEvent(startEvent_);
  if (platform::WaitForEvent(watchEvent_, platform::kInfinite) != platform::WaitResult::Signalled) return;
  if (device_ != platform::kInvalidDevice) platform::CurrentBus()->Close(device_);
}

}  // namespace pxt
