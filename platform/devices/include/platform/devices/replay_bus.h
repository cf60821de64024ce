// The replay bus (VOXA_DEVICE_BUS=replay:TRACE): the terminal's side of a
// recorded trace as a DeviceBus, and the clock a replayed run waits on.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "platform/devices/device_bus.h"
#include "platform/sync/clock.h"
#include "platform/trace/replay.h"

namespace platform {

class ReplayBus final : public DeviceBus {
 public:
  explicit ReplayBus(std::shared_ptr<trace::Replay> replay) : replay_(std::move(replay)) {}

  std::error_code ListInterfaces(const std::string& classGuid, std::vector<InterfaceInfo>& out) override;
  std::error_code Open(const std::string& path, DeviceHandle& handle) override;
  std::error_code IoControl(DeviceHandle handle, std::uint32_t code, const void* input, std::uint32_t inputLength,
                            void* output, std::uint32_t outputCapacity, std::uint32_t& bytesReturned) override;
  std::error_code Close(DeviceHandle handle) override;
  std::error_code QueryRegistryValue(const std::string& keyPath, const std::string& valueName,
                                     RegistryValue& value) override;
  Subscription Subscribe(const std::string& classGuid, DeviceChangeCallback callback) override;
  void Unsubscribe(Subscription subscription) override;

  trace::Replay& Recording() { return *replay_; }

 private:
  std::shared_ptr<trace::Replay> replay_;
};

// Time while a recording plays: a wait for the terminal never sleeps for what
// the recording took. Sleeps and waits first hand out the device changes the
// recording has before the next request; a wait not ended by them leaves the
// host's own threads a short grace of real time, then time jumps to its end.
// Waits without limit (a watch thread) are real.
class ReplayClock final : public Clock {
 public:
  explicit ReplayClock(std::shared_ptr<trace::Replay> replay) : replay_(std::move(replay)) {}

  std::uint64_t NowMs() override;
  void SleepMs(std::uint32_t ms) override;
  WaitResult Wait(EventHandle event, std::uint32_t timeoutMs) override;
  WaitResult WaitAll(std::span<const EventHandle> events, std::uint32_t timeoutMs) override;

 private:
  std::shared_ptr<trace::Replay> replay_;
  std::atomic<std::uint64_t> skippedMs_{0};
};

// The replay of the trace file at path, sharing one recording per process; nullptr
// (with the reason in error) when it cannot be read.
std::shared_ptr<ReplayBus> CreateReplayBus(const std::string& path, std::string& error);

}  // namespace platform

namespace platform {

// For the setting replay:PATH: the replay bus, with its clock installed for the
// process; a bus without devices (and the reason on standard error) when the
// trace cannot be read.
std::shared_ptr<DeviceBus> ReplayBusFromSetting(const std::string& path);

}  // namespace platform
