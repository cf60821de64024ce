// The replay bus and its clock over platform/trace's Replay.
#include "platform/devices/replay_bus.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/devices/error_codes.h"
#include "platform/sync/events.h"

namespace platform {
namespace {

// Compared against IoControl's code. When a replayed call with it succeeds, the event passed as
// input is tied to the handle's recorded removal.
constexpr std::uint32_t kRegisterRemovalEvent = 0x312810;
// Real time a wait leaves to the host's own threads before virtual time jumps
// to its end: for a program moving a device change just handed out onto its
// own thread, and for a thread starting (long waits); next to nothing for poll
// waits, which mostly time out.
constexpr std::uint32_t kLongWaitGraceMs = 2000;
// Grace for waits shorter than kLongWaitFromMs when no device change was just handed out.
constexpr std::uint32_t kShortWaitGraceMs = 5;
constexpr std::uint32_t kLongWaitFromMs = 1001;  // the PIN dialogue polls every second: a short wait

// Milliseconds on the monotonic clock. Its epoch is arbitrary, so only differences and
// ReplayClock's added offset matter.
std::uint64_t RealNowMs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// Scans the events in order and stops at the first unset one; an empty span counts as all set. An
// invalid handle sets failed only if the scan reaches it.
bool AllSet(std::span<const EventHandle> events, bool& failed) {
  for (const EventHandle event : events) {
    if (event == kInvalidEvent) failed = true;
    if (!IsEventSet(event)) return false;
  }
  return true;
}

}  // namespace

std::error_code ReplayBus::ListInterfaces(const std::string& classGuid, std::vector<InterfaceInfo>& out) {
  trace::ReplayRequest request;
  request.kind = trace::ReplayRequest::Kind::List;
  request.name = classGuid;
  trace::ReplayAnswer answer;
  (void)replay_->Answer(request, answer);
  out.clear();
  for (auto& info : answer.interfaces) {
    // Brace initialisation, so the order must follow InterfaceInfo's members.
    out.push_back({std::move(info.path), std::move(info.hardwareId), std::move(info.driverKey),
                   std::move(info.friendlyName), std::move(info.deviceDescription), std::move(info.location)});
  }
  return SystemError(answer.result);
}

std::error_code ReplayBus::Open(const std::string& path, DeviceHandle& handle) {
  trace::ReplayRequest request;
  request.kind = trace::ReplayRequest::Kind::Open;
  request.name = path;
  trace::ReplayAnswer answer;
  (void)replay_->Answer(request, answer);
  // A failed open yields kInvalidDevice, whatever handle the recording holds.
  handle = answer.result == ERROR_SUCCESS ? answer.handle : kInvalidDevice;
  return SystemError(answer.result);
}

std::error_code ReplayBus::IoControl(DeviceHandle handle, std::uint32_t code, const void* input,
                                     std::uint32_t inputLength, void* output, std::uint32_t outputCapacity,
                                     std::uint32_t& bytesReturned) {
  trace::ReplayRequest request;
  request.kind = trace::ReplayRequest::Kind::IoControl;
  request.code = code;
  request.capacity = outputCapacity;
  if (input != nullptr) {
    const auto* bytes = static_cast<const std::uint8_t*>(input);
    request.input.assign(bytes, bytes + inputLength);
  }
  trace::ReplayAnswer answer;
  // same says whether the request matched the recording. It gates only the removal-event
  // registration below.
  const bool same = replay_->Answer(request, answer);
  // At most outputCapacity bytes are copied, and none when output is null. For example, 12
  // recorded bytes into an 8-byte buffer return 8.
  const std::size_t returned = std::min<std::size_t>(answer.output.size(), output != nullptr ? outputCapacity : 0);
  if (returned > 0) std::memcpy(output, answer.output.data(), returned);
  bytesReturned = static_cast<std::uint32_t>(returned);
  // The input must be exactly one EventHandle. The lambda keeps its own copy, so it can set the
  // event whenever the replay reaches the recorded removal.
  if (same && code == kRegisterRemovalEvent && answer.result == ERROR_SUCCESS && inputLength == sizeof(EventHandle)) {
    EventHandle event = kInvalidEvent;
    std::memcpy(&event, input, sizeof event);
    replay_->RegisterRemovalEvent(handle, [event] { SetEvent(event); });
  }
  return SystemError(answer.result);
}

std::error_code ReplayBus::Close(DeviceHandle handle) {
  // Always succeeds; the replay is only told that the handle is closed.
  replay_->Closed(handle);
  return {};
}

std::error_code ReplayBus::QueryRegistryValue(const std::string& keyPath, const std::string& valueName,
                                              RegistryValue& value) {
  trace::ReplayRequest request;
  request.kind = trace::ReplayRequest::Kind::Registry;
  request.name = keyPath;
  request.valueName = valueName;
  trace::ReplayAnswer answer;
  (void)replay_->Answer(request, answer);
  // value is left untouched unless the recorded call succeeded.
  if (answer.result == ERROR_SUCCESS) {
    value.type = static_cast<RegistryType>(answer.registryType);
    value.bytes = std::move(answer.output);
  }
  return SystemError(answer.result);
}

Subscription ReplayBus::Subscribe(const std::string& /*classGuid*/, DeviceChangeCallback callback) {
  // The recording says which subscriber got each change; the class is in it.
  return replay_->Subscribe(std::move(callback));
}

void ReplayBus::Unsubscribe(Subscription subscription) { replay_->Unsubscribe(subscription); }

// Virtual time: real time plus every sleep and timed-out wait skipped so far.
std::uint64_t ReplayClock::NowMs() { return RealNowMs() + skippedMs_.load(); }

void ReplayClock::SleepMs(std::uint32_t ms) {
  (void)replay_->DeliverPending();
  skippedMs_ += ms;
}

WaitResult ReplayClock::Wait(EventHandle event, std::uint32_t timeoutMs) {
  return WaitAll(std::span(&event, 1), timeoutMs);
}

WaitResult ReplayClock::WaitAll(std::span<const EventHandle> events, std::uint32_t timeoutMs) {
  bool failed = false;
  // An infinite wait never advances virtual time. It polls every real millisecond until all events
  // are set or an invalid one is met.
  if (timeoutMs == kInfinite) {
    while (!AllSet(events, failed)) {
      if (failed) return WaitResult::Failed;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return WaitResult::Signalled;
  }
  // Pending changes are delivered first, so an event that a subscriber sets can satisfy this wait
  // at once.
  const bool handedOut = replay_->DeliverPending();
  if (AllSet(events, failed)) return WaitResult::Signalled;
  if (failed) return WaitResult::Failed;
  // The long grace applies after a change was handed out or for waits of kLongWaitFromMs or more,
  // the short one otherwise, capped at the timeout. A 1000 ms poll with nothing delivered gets 5
  // ms; a 3000 ms wait gets 2000 ms; a 500 ms wait after a change gets 500 ms.
  const std::uint32_t grace =
      std::min(timeoutMs, handedOut || timeoutMs >= kLongWaitFromMs ? kLongWaitGraceMs : kShortWaitGraceMs);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace);
  while (std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (AllSet(events, failed)) return WaitResult::Signalled;
  }
  // On timeout the whole timeout is added to virtual time, not just the grace spent in real time.
  skippedMs_ += timeoutMs;
  return WaitResult::TimedOut;
}

std::shared_ptr<ReplayBus> CreateReplayBus(const std::string& path, std::string& error) {
  auto replay = trace::Replay::ForFile(path, error);
  // ForFile fills error when it fails, and the caller gets nullptr.
  if (!replay) return nullptr;
  return std::make_shared<ReplayBus>(std::move(replay));
}

}  // namespace platform

namespace platform {

std::shared_ptr<DeviceBus> ReplayBusFromSetting(const std::string& path) {
  std::string error;
  auto bus = CreateReplayBus(path, error);
  if (!bus) {
    std::fprintf(stderr, "VOXA_DEVICE_BUS: cannot replay the trace: %s; no devices will be found\n", error.c_str());
    return nullptr;
  }
  // Installed for good and never freed: a thread may wait on it until the
  // process ends. The setting is read once, so there is one per process.
  trace::Replay::SetActive(trace::Replay::ForFile(path, error));  // the CT-API library answers from it too
  // Clocks are kept in this never-freed vector, so the pointer handed to InstallClock stays valid
  // for any thread still waiting.
  static auto* clocks = new std::vector<std::unique_ptr<ReplayClock>>;
  // The bus, the active CT-API replay and the clock each read their own Replay of the same file.
  clocks->push_back(std::make_unique<ReplayClock>(trace::Replay::ForFile(path, error)));
  InstallClock(clocks->back().get());
  return bus;
}

}  // namespace platform
