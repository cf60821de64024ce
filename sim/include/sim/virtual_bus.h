// The simulated terminals as the operating system would show them: device
// interfaces per class, exclusive driver handles, registry values of network
// adapters and device-change notifications.
//
// Threads: every call may come from any thread; one lock serialises the
// terminals. A bus thread (unless Options::busThread is false) applies timed
// transitions as platform::NowMs() passes them and delivers notifications,
// never while holding the bus lock. Without the bus thread the owner calls
// RunDue() to do the same on its own thread (deterministic tests).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/device_bus.h"
#include "platform/sync/events.h"
#include "platform/sync/virtual_clock.h"
#include "sim/terminal.h"
#include "sim/terminal_driver.h"
#include "sim/terminal_config.h"

namespace sim {

class VirtualBus : public platform::DeviceBus {
 public:
  struct Options {
    bool busThread = true;
    // With a virtual clock installed, pass it here: every timed transition is
    // then also scheduled on that clock, so a host waiting on it sees the
    // terminal act at the exact virtual time.
    platform::VirtualClock* virtualClock = nullptr;
  };

  explicit VirtualBus(const Scenario& scenario);
  VirtualBus(const Scenario& scenario, Options options);
  ~VirtualBus() override;
  VirtualBus(const VirtualBus&) = delete;
  VirtualBus& operator=(const VirtualBus&) = delete;

  // DeviceBus
  std::error_code ListInterfaces(const std::string& classGuid, std::vector<platform::InterfaceInfo>& out) override;
  std::error_code Open(const std::string& path, platform::DeviceHandle& handle) override;
  std::error_code IoControl(platform::DeviceHandle handle, std::uint32_t code, const void* input,
                            std::uint32_t inputLength, void* output, std::uint32_t outputCapacity,
                            std::uint32_t& bytesReturned) override;
  std::error_code Close(platform::DeviceHandle handle) override;
  std::error_code QueryRegistryValue(const std::string& keyPath, const std::string& valueName,
                                     platform::RegistryValue& value) override;
  platform::Subscription Subscribe(const std::string& classGuid, platform::DeviceChangeCallback callback) override;
  void Unsubscribe(platform::Subscription subscription) override;

  // Control. Plug/Unplug: "" on success, else why not.
  std::string Plug(const std::string& name);
  std::string Unplug(const std::string& name);
  std::vector<std::string> TerminalNames() const;
  std::optional<std::string> StateJson(const std::string& name) const;
  // Reads a terminal under the bus lock (tests and the daemon's reports).
  bool Inspect(const std::string& name, const std::function<void(const Terminal&)>& reader) const;

  // CT-API side of a network or COM terminal, for the transports: the answer
  // bytes (data, SW1, SW2), or empty when the terminal is not reachable.
  std::vector<std::uint8_t> CtApiCommand(const std::string& name, const std::vector<std::uint8_t>& command);
  std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)> CtApiHandler(const std::string& name);
  bool CtApiReachable(const std::string& name) const;

  // How a registered removal event is set when its terminal leaves. Default:
  // platform::SetEvent(event). The daemon routes it to the client that owns
  // the handle instead. Called on the bus thread, outside the bus lock.
  void SetRemovalSignal(std::function<void(platform::DeviceHandle, platform::EventHandle)> signal);

  // Applies due transitions and delivers pending notifications now.
  void RunDue();

 private:
  struct PublishedInterface {
    std::string classGuid;  // upper case, with braces
    platform::InterfaceInfo info;
  };
  struct Slot {
    std::unique_ptr<Terminal> terminal;
    Presence published;  // what the bus last showed of it
    std::vector<PublishedInterface> interfaces;
  };
  struct HandleEntry {
    std::size_t slot = 0;
    std::uint64_t generation = 0;
    std::vector<platform::EventHandle> removalEvents;
    std::unique_ptr<TerminalDriver> driver;
  };
  struct Notice {
    std::uint32_t eventCode = 0;
    std::string classGuid;
    std::string path;
  };
  struct Removal {
    platform::DeviceHandle handle;
    platform::EventHandle event;
  };
  struct Subscriber {
    std::string classGuid;  // upper case
    std::shared_ptr<platform::DeviceChangeCallback> callback;
  };

  static std::vector<PublishedInterface> InterfacesOf(const Terminal& terminal);
  Slot* FindSlot(const std::string& name);
  const Slot* FindSlot(const std::string& name) const;
  // Compares what the bus shows with the terminal's presence and queues the
  // removals and arrivals that follow. Caller holds mutex_.
  void PublishChanges(std::size_t slot);
  std::string Power(const std::string& name, bool on);
  void AdvanceAll();
  void ScheduleOnClock();
  void Deliver();
  void BusThread();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Slot> slots_;
  std::map<platform::DeviceHandle, HandleEntry> handles_;
  platform::DeviceHandle nextHandle_ = 0x100;
  std::map<platform::Subscription, Subscriber> subscribers_;
  platform::Subscription nextSubscription_ = 1;
  std::deque<Notice> notices_;
  std::deque<Removal> removals_;
  std::function<void(platform::DeviceHandle, platform::EventHandle)> removalSignal_;
  bool stopping_ = false;

  // Actions on the virtual clock reach the bus through the anchor, which the
  // destructor empties, so a late action finds no bus rather than a dead one.
  struct Anchor {
    std::mutex mutex;
    VirtualBus* bus = nullptr;
  };
  platform::VirtualClock* virtualClock_ = nullptr;
  std::shared_ptr<Anchor> anchor_;
  std::vector<std::uint64_t> scheduled_;  // due times already on the clock

  // Delivery runs outside mutex_ but inside deliveryMutex_; Unsubscribe takes
  // it too, so a callback never runs after Unsubscribe returned. Recursive:
  // a callback may unsubscribe itself.
  std::recursive_mutex deliveryMutex_;

  std::thread thread_;
};

}  // namespace sim
