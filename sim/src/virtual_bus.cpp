/*
 * Holds one slot per scenario terminal and publishes each terminal's current USB interfaces,
 * serving both the device-bus calls (list, open, ioctl, close, registry, subscribe) and the
 * control calls (plug, unplug, CT-API, inspection). Every entry point takes mutex_, advances
 * terminals and compares each one's presence with the last published one. A change queues removal
 * and arrival notices plus the removal events of handles from an older generation. Deliver hands
 * these out later, outside mutex_ and under deliveryMutex_. Time moves either through the bus
 * thread, which polls in short slices, or through virtual-clock callbacks set for each terminal's
 * next due time.
 */
#include "sim/virtual_bus.h"

#include <algorithm>
#include <chrono>

#include "PXTDFUUpgrade.h"
#include "bus_layout.h"
#include "platform/devices/driver_contract.h"
#include "platform/devices/error_codes.h"
#include "platform/sync/clock.h"
#include "platform/text/letter_case.h"
#include "sim/terminal_driver.h"

namespace sim {
namespace {

// Longest real-time sleep of the bus thread while a transition is pending, so
// that a virtual clock jumping ahead is noticed quickly.
constexpr auto kTimerSlice = std::chrono::milliseconds(2);

}  // namespace

VirtualBus::VirtualBus(const Scenario& scenario) : VirtualBus(scenario, Options{}) {}

VirtualBus::VirtualBus(const Scenario& scenario, Options options) {
  for (const TerminalConfig& config : scenario.terminals) {
    Slot slot;
    // The starting presence and interfaces count as already published, so terminals present at
    // construction raise no arrival notices.
    slot.terminal = std::make_unique<Terminal>(config);
    slot.published = slot.terminal->CurrentPresence();
    slot.interfaces = InterfacesOf(*slot.terminal);
    slots_.push_back(std::move(slot));
  }
  virtualClock_ = options.virtualClock;
  // Clock callbacks hold their own copy of the anchor, so they can outlive the bus; they reach it
  // only through anchor->bus under the anchor's mutex.
  anchor_ = std::make_shared<Anchor>();
  anchor_->bus = this;
  if (options.busThread) thread_ = std::thread([this] { BusThread(); });
}

VirtualBus::~VirtualBus() {
  {
    std::lock_guard<std::mutex> lock(anchor_->mutex);
    // Clearing the bus under the anchor mutex means a clock callback either finishes RunDue before
    // destruction goes on, or finds null and does nothing.
    anchor_->bus = nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under mutex_ so the bus thread, which checks it while holding that mutex, cannot miss
    // the notify that follows.
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::vector<VirtualBus::PublishedInterface> VirtualBus::InterfacesOf(const Terminal& terminal) {
  std::vector<PublishedInterface> out;
  const Presence presence = terminal.CurrentPresence();
  // An absent terminal publishes no interface at all.
  if (!presence.present) return out;
  const TerminalConfig& config = terminal.Config();
  const std::uint16_t pid = terminal.CurrentProductId();
  const std::string serial = terminal.CurrentSerial();
  // The returned reference points into out and is only valid until the next push, so callers use
  // it at once.
  auto add = [&](const char* classGuid) -> platform::InterfaceInfo& {
    PublishedInterface p;
    p.classGuid = classGuid;
    p.info.path = InterfacePath(pid, serial, config.name, classGuid);
    p.info.hardwareId = HardwareId(pid, terminal.CurrentBcdDevice());
    p.info.deviceDescription = terminal.CurrentProduct();
    p.info.location = PortLocation(config.name);
    out.push_back(std::move(p));
    return out.back().info;
  };
  if (presence.mode == Mode::Dfu) {
    add(VOXA_GUID_VENDOR_DRIVER);
    // Like every USB device, the terminal in its loader also shows on the USB
    // device class, where hosts watch for it coming and going.
    add(VOXA_GUID_USB_DEVICE);
    return out;
  }
  // In application mode the published set depends on how the terminal attaches: the vendor driver
  // plus smart-card reader, or one USB device entry carrying a network or COM driver key.
  switch (config.attach) {
    case AttachKind::Driver:
      add(VOXA_GUID_VENDOR_DRIVER);
      add(VOXA_GUID_SMARTCARD_READER);
      break;
    case AttachKind::Network:
      add(VOXA_GUID_USB_DEVICE).driverKey = NetworkDriverKey(config);
      break;
    case AttachKind::Com: {
      platform::InterfaceInfo& info = add(VOXA_GUID_USB_DEVICE);
      info.driverKey = ComDriverKey(config);
      info.friendlyName = terminal.CurrentProduct() + " (COM" + std::to_string(config.comPort) + ")";
      break;
    }
  }
  return out;
}

VirtualBus::Slot* VirtualBus::FindSlot(const std::string& name) {
  for (Slot& s : slots_)
    if (s.terminal->Config().name == name) return &s;
  return nullptr;
}

const VirtualBus::Slot* VirtualBus::FindSlot(const std::string& name) const {
  for (const Slot& s : slots_)
    if (s.terminal->Config().name == name) return &s;
  return nullptr;
}

void VirtualBus::PublishChanges(std::size_t index) {
  Slot& slot = slots_[index];
  const Presence now = slot.terminal->CurrentPresence();
  // An unchanged presence queues nothing.
  if (now == slot.published) return;
  // Every old interface is removed and the new set arrives afterwards, even when paths repeat, so
  // subscribers see remove-then-arrive on each change.
  for (const PublishedInterface& p : slot.interfaces)
    notices_.push_back({PXT_DEVICE_REMOVE_COMPLETE, p.classGuid, p.info.path});
  // Removal events fire only on a generation change and only for handles of an older generation;
  // each list is queued once, then cleared.
  if (now.generation != slot.published.generation) {
    for (auto& [handle, entry] : handles_) {
      if (entry.slot != index || entry.generation == now.generation) continue;
      for (platform::EventHandle event : entry.removalEvents) removals_.push_back({handle, event});
      entry.removalEvents.clear();
    }
  }
  slot.published = now;
  slot.interfaces = InterfacesOf(*slot.terminal);
  for (const PublishedInterface& p : slot.interfaces)
    notices_.push_back({PXT_DEVICE_ARRIVAL, p.classGuid, p.info.path});
}

void VirtualBus::AdvanceAll() {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    slots_[i].terminal->Advance();
    PublishChanges(i);
  }
  ScheduleOnClock();
}

void VirtualBus::ScheduleOnClock() {
  if (!virtualClock_) return;
  const std::uint64_t now = platform::NowMs();
  // Past times are dropped, and a time already scheduled is not scheduled again: two terminals
  // both due at 5000 ms share one callback.
  std::erase_if(scheduled_, [now](std::uint64_t at) { return at < now; });
  for (const Slot& slot : slots_) {
    const auto due = slot.terminal->NextDueMs();
    if (!due || std::find(scheduled_.begin(), scheduled_.end(), *due) != scheduled_.end()) continue;
    scheduled_.push_back(*due);
    virtualClock_->At(*due, [anchor = anchor_] {
      std::lock_guard<std::mutex> lock(anchor->mutex);
      if (anchor->bus) anchor->bus->RunDue();
    });
  }
}

// ---- DeviceBus ------------------------------------------------------------

std::error_code VirtualBus::ListInterfaces(const std::string& classGuid, std::vector<platform::InterfaceInfo>& out) {
  // The class is uppercased, then compared exactly with the published class strings.
  const std::string wanted = platform::ToUpperText(classGuid);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    AdvanceAll();
    out.clear();
    for (const Slot& slot : slots_)
      for (const PublishedInterface& p : slot.interfaces)
        if (p.classGuid == wanted) out.push_back(p.info);
  }
  // Notified after unlocking so the bus thread can deliver whatever AdvanceAll just queued.
  wake_.notify_all();
  return {};
}

std::error_code VirtualBus::Open(const std::string& path, platform::DeviceHandle& handle) {
  handle = platform::kInvalidDevice;
  // The path is lowercased, then compared exactly with the published paths.
  const std::string wanted = platform::ToLowerText(path);
  std::lock_guard<std::mutex> lock(mutex_);
  AdvanceAll();
  wake_.notify_all();
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    const Slot& slot = slots_[i];
    const bool match = std::any_of(slot.interfaces.begin(), slot.interfaces.end(),
                                   [&](const PublishedInterface& p) { return p.info.path == wanted; });
    if (!match) continue;
    // One open handle per terminal, whichever of its interfaces it came through.
    for (const auto& [h, entry] : handles_)
      if (entry.slot == i && entry.generation == slot.published.generation)
        return platform::SystemError(platform::ERROR_SHARING_VIOLATION);
    // Handles count up from nextHandle_ and are not reused after Close.
    handle = nextHandle_++;
    HandleEntry& entry = handles_[handle];
    entry.slot = i;
    entry.generation = slot.published.generation;
    // The terminal's driver for this handle keeps the removal events registered on it.
    entry.driver = std::make_unique<TerminalDriver>(*slot.terminal, [&entry](std::int32_t event) {
      entry.removalEvents.push_back(event);
      return 0u;
    });
    return {};
  }
  return platform::SystemError(platform::ERROR_FILE_NOT_FOUND);
}

std::error_code VirtualBus::IoControl(platform::DeviceHandle handle, std::uint32_t code, const void* input,
                                      std::uint32_t inputLength, void* output, std::uint32_t outputCapacity,
                                      std::uint32_t& bytesReturned) {
  bytesReturned = 0;
  std::uint32_t result = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    AdvanceAll();
    const auto it = handles_.find(handle);
    // An unknown handle and one from an earlier generation of the terminal both answer not
    // connected.
    if (it == handles_.end()) return platform::SystemError(kErrorNotConnected);
    HandleEntry& entry = it->second;
    Terminal& terminal = *slots_[entry.slot].terminal;
    const Presence presence = terminal.CurrentPresence();
    if (!presence.present || presence.generation != entry.generation) return platform::SystemError(kErrorNotConnected);
    result = entry.driver->IoControl(code, input, inputLength, output, outputCapacity, bytesReturned);
    // The ioctl can change the terminal's presence (a detach, say), so changes are published and
    // the clock rescheduled right after.
    PublishChanges(entry.slot);
    ScheduleOnClock();
  }
  wake_.notify_all();
  return platform::SystemError(result);
}

std::error_code VirtualBus::Close(platform::DeviceHandle handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Erasing the entry drops its driver and any removal events it had not yet queued.
  return handles_.erase(handle) ? std::error_code{} : platform::SystemError(kErrorNotConnected);
}

std::error_code VirtualBus::QueryRegistryValue(const std::string& keyPath, const std::string& valueName,
                                               platform::RegistryValue& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Slot& slot : slots_) {
    // The first terminal whose configuration yields a value for this key wins.
    if (auto found = NetworkRegistryValue(slot.terminal->Config(), keyPath, valueName)) {
      value = std::move(*found);
      return {};
    }
  }
  return platform::SystemError(platform::ERROR_FILE_NOT_FOUND);
}

platform::Subscription VirtualBus::Subscribe(const std::string& classGuid, platform::DeviceChangeCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  const platform::Subscription id = nextSubscription_++;
  // The callback is shared so Deliver can still call its copy after releasing mutex_, even if it
  // is unsubscribed meanwhile.
  subscribers_[id] = Subscriber{platform::ToUpperText(classGuid), std::make_shared<platform::DeviceChangeCallback>(std::move(callback))};
  return id;
}

void VirtualBus::Unsubscribe(platform::Subscription subscription) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    subscribers_.erase(subscription);
  }
  // Waits for a delivery in progress that may still hold the callback.
  std::lock_guard<std::recursive_mutex> delivery(deliveryMutex_);
}

// ---- Control --------------------------------------------------------------

std::string VirtualBus::Plug(const std::string& name) { return Power(name, true); }

std::string VirtualBus::Unplug(const std::string& name) { return Power(name, false); }

std::string VirtualBus::Power(const std::string& name, bool on) {
  std::string error;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot* slot = FindSlot(name);
    if (!slot) return "no terminal named \"" + name + "\"";
    const bool changed = on ? slot->terminal->Plug() : slot->terminal->Unplug();
    // An empty string means success; a no-op still publishes and schedules, which changes nothing.
    if (!changed) error = "\"" + name + (on ? "\" is already plugged in" : "\" is already unplugged");
    // The slot's index is its offset in slots_.
    PublishChanges(static_cast<std::size_t>(slot - slots_.data()));
    ScheduleOnClock();
  }
  wake_.notify_all();
  return error;
}

std::vector<std::string> VirtualBus::TerminalNames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  for (const Slot& s : slots_) names.push_back(s.terminal->Config().name);
  return names;
}

std::optional<std::string> VirtualBus::StateJson(const std::string& name) const {
  std::optional<std::string> json;
  // An unknown name leaves json empty.
  Inspect(name, [&json](const Terminal& t) { json = t.StateJson(); });
  return json;
}

bool VirtualBus::Inspect(const std::string& name, const std::function<void(const Terminal&)>& reader) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Slot* slot = FindSlot(name);
  if (!slot) return false;
  // The reader runs under mutex_, so it must not call back into the bus.
  reader(*slot->terminal);
  return true;
}

std::vector<std::uint8_t> VirtualBus::CtApiCommand(const std::string& name, const std::vector<std::uint8_t>& command) {
  std::vector<std::uint8_t> answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Slot* slot = FindSlot(name);
    if (!slot) return answer;
    // A CT-API command can change the terminal's presence, so changes are published afterwards.
    answer = slot->terminal->HandleCtApiCommand(command);
    PublishChanges(static_cast<std::size_t>(slot - slots_.data()));
    ScheduleOnClock();
  }
  wake_.notify_all();
  return answer;
}

std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>&)> VirtualBus::CtApiHandler(
    const std::string& name) {
  // The handler captures this, so it must not be used after the bus is gone.
  return [this, name](const std::vector<std::uint8_t>& command) { return CtApiCommand(name, command); };
}

bool VirtualBus::CtApiReachable(const std::string& name) const {
  bool reachable = false;
  Inspect(name, [&reachable](const Terminal& t) { reachable = t.CtApiReachable(); });
  return reachable;
}

void VirtualBus::SetRemovalSignal(std::function<void(platform::DeviceHandle, platform::EventHandle)> signal) {
  std::lock_guard<std::mutex> lock(mutex_);
  removalSignal_ = std::move(signal);
}

// ---- Timer and delivery ---------------------------------------------------

void VirtualBus::RunDue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    AdvanceAll();
  }
  // Called from a clock callback, this delivers while the anchor's mutex is held.
  Deliver();
}

void VirtualBus::Deliver() {
  std::lock_guard<std::recursive_mutex> delivery(deliveryMutex_);
  // Repeats until both queues are empty, since callbacks may call into the bus and queue more.
  for (;;) {
    std::vector<std::pair<std::shared_ptr<platform::DeviceChangeCallback>, Notice>> calls;
    std::vector<Removal> removals;
    std::function<void(platform::DeviceHandle, platform::EventHandle)> signal;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (notices_.empty() && removals_.empty()) return;
      removals.assign(removals_.begin(), removals_.end());
      removals_.clear();
      signal = removalSignal_;
      for (const Notice& n : notices_)
        for (const auto& [id, sub] : subscribers_)
          if (sub.classGuid == n.classGuid) calls.emplace_back(sub.callback, n);
      notices_.clear();
    }
    // Removal events first: a waiter on the driver's event learns of the
    // removal no later than a subscriber to the notification.
    for (const Removal& r : removals) {
      // An installed signal receives every removal; without one, the event is set directly unless
      // it is invalid.
      if (signal)
        signal(r.handle, r.event);
      else if (r.event != platform::kInvalidEvent)
        platform::SetEvent(r.event);
    }
    for (auto& [callback, notice] : calls) (*callback)(notice.eventCode, notice.classGuid, notice.path);
  }
}

void VirtualBus::BusThread() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    AdvanceAll();
    // Delivery runs with mutex_ released so callbacks can call the bus again; the loop then
    // rechecks from the start.
    if (!notices_.empty() || !removals_.empty()) {
      lock.unlock();
      Deliver();
      lock.lock();
      continue;
    }
    bool pending = false;
    // While any terminal has a due time, waits at most one slice so that a jump of the virtual
    // clock is noticed; otherwise sleeps until notified.
    for (const Slot& s : slots_) pending = pending || s.terminal->NextDueMs().has_value();
    if (pending)
      wake_.wait_for(lock, kTimerSlice);
    else
      wake_.wait(lock);
  }
}

}  // namespace sim
