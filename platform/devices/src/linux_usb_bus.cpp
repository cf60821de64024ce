// The Linux backend of the device bus. Discovery walks udev; a watch thread
// turns udev's add and remove into device-change notifications and marks open
// terminals gone; I/O goes through the driver request mapping onto libusb.
// Where udev's daemon does not run, its monitor never delivers: the watch
// thread then compares the device list a few times a second instead.
//
// Locks: one bus lock, mutex_, guards the udev context and the tables. Each
// open device has its own lock (one request at a time), taken only after the
// bus lock is released: the two are never held together, and a long transfer
// on one terminal never holds up listing or another terminal. (Setting a
// port's removal events takes leaf locks of its own under either.)
// Nothing is held while a subscriber's callback runs (on the watch thread) or
// while nmcli answers for an adapter.
#include "platform/devices/linux_usb_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "linux_net_adapter.h"
#include "linux_usb_changes.h"
#include "linux_usb_discovery.h"
#include "linux_tty_hotplug.h"
#include "linux_usb_port.h"
#include "platform/devices/error_codes.h"
#include "platform/devices/usb_driver_requests.h"
#include "platform/text/letter_case.h"

namespace platform {
namespace {

void ExplainAccessDenied(const std::string& node) {
  std::fprintf(stderr,
               "Cannot open the terminal at %s: access denied. Install the udev rules file %s "
               "(into /etc/udev/rules.d), run 'sudo udevadm control --reload-rules', then unplug and "
               "plug in the terminal; or add your user to the plugdev group and log in again.\n",
               node.c_str(), VOXA_UDEV_RULES_NAME);
}

// How often the device list is compared where udev sends no events: a
// terminal's return is seen within this, against a reconnect budget of a minute.
constexpr auto kDeviceListInterval = std::chrono::milliseconds(250);

// udev's daemon runs (libudev's own test: its control socket exists); without
// it nothing is sent to monitors.
bool UdevDaemonRuns(udev* context) {
  UdevPtr<udev_queue> queue(udev_queue_new(context));
  return queue && udev_queue_get_udev_is_active(queue.get()) != 0;
}

bool HasIpv4Address(unsigned interfaceIndex) { return !ReadInterfaceAddresses(interfaceIndex).empty(); }

class LinuxUsbBus final : public DeviceBus {
 public:
  LinuxUsbBus(UdevPtr<udev> context, LibusbContext usb, DeviceChangeSource source);
  ~LinuxUsbBus() override;
  LinuxUsbBus(const LinuxUsbBus&) = delete;
  LinuxUsbBus& operator=(const LinuxUsbBus&) = delete;

  std::error_code ListInterfaces(const std::string& classGuid, std::vector<InterfaceInfo>& out) override;
  std::error_code Open(const std::string& path, DeviceHandle& handle) override;
  std::error_code IoControl(DeviceHandle handle, std::uint32_t code, const void* input, std::uint32_t inputLength,
                            void* output, std::uint32_t outputCapacity, std::uint32_t& bytesReturned) override;
  std::error_code Close(DeviceHandle handle) override;
  std::error_code QueryRegistryValue(const std::string& keyPath, const std::string& valueName,
                                     RegistryValue& value) override;
  Subscription Subscribe(const std::string& classGuid, DeviceChangeCallback callback) override;
  void Unsubscribe(Subscription subscription) override;
  bool PollsDeviceChanges() const override { return !monitor_; }

 private:
  struct OpenDevice {
    std::mutex mutex;  // one request at a time, as the driver serves them
    std::unique_ptr<LinuxUsbPort> port;
    std::string devNode;  // the device it was opened on: another at its port is another device
    UsbDriverState state;
  };
  using Notice = UsbNotice;

  bool StartMonitor();
  std::vector<UsbDeviceRecord> Records();  // the terminals present now
  void WatchThread();
  void OnMonitorEvent();
  void OnDeviceListInterval();
  // One udev event: the notices it gives. Caller holds mutex_. action: the
  // event's own, unless given.
  void OnUevent(udev_device* device, std::vector<Notice>& notices, const char* action = nullptr);
  void OnUsbDeviceAdded(udev_device* device, std::vector<Notice>& notices);
  // Marks gone the open ports at sysPath: those on node, or, with keepNode,
  // those on any node but keepNode. Caller holds mutex_.
  void MarkPortsGone(const std::string& sysPath, const char* node, const char* keepNode = nullptr);
  void Deliver(const std::vector<Notice>& notices);
  void OnNewAddresses();

  UdevPtr<udev> udev_;
  LibusbContext usb_;
  UdevPtr<udev_monitor> monitor_;  // null: the device list is compared instead
  int wakeFd_ = -1;
  AddressWatch addresses_;  // a terminal's interface getting its address
  std::thread thread_;

  // The bus lock. libudev serves one thread at a time: every use of the
  // context (enumeration, the monitor, device lookups) holds it, as does every
  // use of the tables below.
  std::mutex mutex_;
  std::map<DeviceHandle, std::shared_ptr<OpenDevice>> handles_;
  DeviceHandle nextHandle_ = 0x100;
  KnownUsbDevices known_;
  std::map<Subscription, std::pair<std::string, std::shared_ptr<DeviceChangeCallback>>> subscribers_;
  Subscription nextSubscription_ = 1;
  Subscription calling_ = 0;  // the subscriber whose callback runs now; 0: none
  std::thread::id callingThread_;
  std::condition_variable callEnded_;
};

LinuxUsbBus::LinuxUsbBus(UdevPtr<udev> context, LibusbContext usb, DeviceChangeSource source)
    : udev_(std::move(context)), usb_(std::move(usb)) {
  const bool events = source == DeviceChangeSource::UdevMonitor ||
                      (source == DeviceChangeSource::Detect && UdevDaemonRuns(udev_.get()));
  // The monitor listens before the first listing: a device that comes in
  // between is in the list or in an event, never in neither.
  if (events && !StartMonitor()) monitor_.reset();
  for (UsbDeviceRecord& record : ListUsbDeviceRecords(udev_.get())) {
    NoteAddressed(record, nullptr, HasIpv4Address);
    std::string key = record.sysPath;
    known_[key] = std::move(record);
  }
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  if (wakeFd_ >= 0) thread_ = std::thread([this] { WatchThread(); });
}

LinuxUsbBus::~LinuxUsbBus() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool LinuxUsbBus::StartMonitor() {
  monitor_.reset(udev_monitor_new_from_netlink(udev_.get(), "udev"));
  if (!monitor_) return false;
  udev_monitor_filter_add_match_subsystem_devtype(monitor_.get(), "usb", "usb_device");
  WatchTerminalTtys(monitor_.get());
  udev_monitor_filter_add_match_subsystem_devtype(monitor_.get(), "net", nullptr);
  return udev_monitor_enable_receiving(monitor_.get()) == 0;
}

void LinuxUsbBus::WatchThread() {
  // A descriptor of -1 is left out by poll: no monitor, or no address watch.
  pollfd fds[3] = {{wakeFd_, POLLIN, 0}, {addresses_.Fd(), POLLIN, 0},
                   {monitor_ ? udev_monitor_get_fd(monitor_.get()) : -1, POLLIN, 0}};
  auto nextList = std::chrono::steady_clock::now() + kDeviceListInterval;
  for (;;) {
    int timeoutMs = -1;
    if (!monitor_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextList - std::chrono::steady_clock::now());
      timeoutMs = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
    }
    if (::poll(fds, 3, timeoutMs) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;
    if ((fds[1].revents & POLLIN) != 0) OnNewAddresses();
    if ((fds[2].revents & POLLIN) != 0) OnMonitorEvent();
    if (!monitor_ && std::chrono::steady_clock::now() >= nextList) {
      OnDeviceListInterval();
      nextList = std::chrono::steady_clock::now() + kDeviceListInterval;
    }
  }
}

void LinuxUsbBus::OnMonitorEvent() {
  std::vector<Notice> notices;
  {
    std::lock_guard lock(mutex_);
    UdevPtr<udev_device> device(udev_monitor_receive_device(monitor_.get()));
    if (!device) return;
    OnUevent(device.get(), notices);
  }
  Deliver(notices);
}

// Without events: what changed since the last look.
void LinuxUsbBus::OnDeviceListInterval() {
  std::vector<Notice> notices;
  {
    std::lock_guard lock(mutex_);
    std::vector<UsbDeviceRecord> present = ListUsbDeviceRecords(udev_.get());
    for (const UsbDeviceRecord& gone : FollowDeviceList(known_, std::move(present), HasIpv4Address, notices)) {
      const auto now = known_.find(gone.sysPath);
      MarkPortsGone(gone.sysPath, nullptr, now != known_.end() ? now->second.devNode.c_str() : "");
    }
  }
  Deliver(notices);
}

// A terminal's interface got its first address: it can be reached now, so
// the host hears of the terminal again. A later address of the same interface
// (a DHCP renewal, an address change) is no new terminal.
void LinuxUsbBus::OnNewAddresses() {
  std::vector<Notice> notices;
  for (const unsigned index : addresses_.TakeNewAddresses()) {
    std::lock_guard lock(mutex_);
    UdevPtr<udev_device> usbDevice = TerminalUsbDeviceOfInterfaceIndex(udev_.get(), index);
    const char* sysPath = usbDevice ? udev_device_get_syspath(usbDevice.get()) : nullptr;
    if (sysPath == nullptr) continue;
    const auto known = known_.find(sysPath);
    if (known != known_.end() && known->second.netInterface == index && known->second.addressed) continue;
    OnUevent(usbDevice.get(), notices, "add");
  }
  Deliver(notices);
}

void LinuxUsbBus::OnUevent(udev_device* device, std::vector<Notice>& notices, const char* action) {
  if (action == nullptr) action = udev_device_get_action(device);
  const char* sysPath = udev_device_get_syspath(device);
  if (action == nullptr || sysPath == nullptr) return;
  if (OnTerminalTtyEvent(device, known_, [&](std::uint32_t code, const PublishedUsbInterface& p) {
        notices.push_back({code, p.classGuid, p.info.path});
      }))
    return;
  const std::string what(action);
  // A terminal's network interface comes after the terminal: it is then
  // published again, as a network adapter.
  const char* subsystem = udev_device_get_subsystem(device);
  if (subsystem != nullptr && std::string(subsystem) == "net") {
    udev_device* usbDevice = what == "add" ? TerminalUsbDeviceOfNetInterface(device) : nullptr;
    if (usbDevice != nullptr) OnUevent(usbDevice, notices, "add");
    return;
  }
  if (what == "remove") {
    // Open ports on the device go even when the bus never heard of it (it
    // came before the monitor listened, or its "add" was lost).
    const char* node = udev_device_get_devnode(device);
    MarkPortsGone(sysPath, node);
    const auto it = known_.find(sysPath);
    if (it == known_.end() || (node != nullptr && it->second.devNode != node)) return;
    NoticeEach(kDeviceRemoveComplete, it->second, notices);
    known_.erase(it);
    return;
  }
  if (what == "add") OnUsbDeviceAdded(device, notices);
}

// A device came to a port, or is told again (its tty, network interface or
// address came): its interfaces arrive.
void LinuxUsbBus::OnUsbDeviceAdded(udev_device* device, std::vector<Notice>& notices) {
  UsbDeviceRecord record;
  if (!ReadUsbDeviceRecord(device, record)) {
    // Told again (its interface or address came) but not readable just now:
    // told as known, and a host that lists the devices reads it then.
    const char* sysPath = udev_device_get_syspath(device);
    const auto known = sysPath != nullptr ? known_.find(sysPath) : known_.end();
    if (known != known_.end()) NoticeEach(kDeviceArrival, known->second, notices);
    return;
  }
  // Ports still open on an earlier device at this port have lost it: its
  // "remove" never came. They must not make the new one look in use.
  MarkPortsGone(record.sysPath, nullptr, record.devNode.c_str());
  NoticeEach(kDeviceArrival, record, notices);
  const auto before = known_.find(record.sysPath);
  NoteAddressed(record, before != known_.end() && before->second.devNode == record.devNode ? &before->second : nullptr,
                HasIpv4Address);
  std::string key = record.sysPath;
  known_[key] = std::move(record);
}

void LinuxUsbBus::MarkPortsGone(const std::string& sysPath, const char* node, const char* keepNode) {
  for (auto& [handle, open] : handles_) {
    if (open->port->SysPath() != sysPath) continue;
    const bool gone = keepNode != nullptr ? open->devNode != keepNode : node == nullptr || open->devNode == node;
    if (gone) open->port->MarkGone();
  }
}

// Each subscriber is looked up just before its call: one that left meanwhile
// (on another thread, or in an earlier callback) hears nothing more.
void LinuxUsbBus::Deliver(const std::vector<Notice>& notices) {
  for (const Notice& n : notices) {
    for (Subscription last = 0;;) {
      std::shared_ptr<DeviceChangeCallback> callback;
      {
        std::lock_guard lock(mutex_);
        auto it = subscribers_.upper_bound(last);
        while (it != subscribers_.end() && it->second.first != n.classGuid) ++it;
        if (it == subscribers_.end()) break;
        last = calling_ = it->first;
        callingThread_ = std::this_thread::get_id();
        callback = it->second.second;
      }
      (*callback)(n.eventCode, n.classGuid, n.path);
      callback.reset();  // one unsubscribed during the call goes before Unsubscribe returns
      {
        std::lock_guard lock(mutex_);
        calling_ = 0;
      }
      callEnded_.notify_all();
    }
  }
}

std::vector<UsbDeviceRecord> LinuxUsbBus::Records() {
  std::lock_guard lock(mutex_);
  return ListUsbDeviceRecords(udev_.get());
}

std::error_code LinuxUsbBus::ListInterfaces(const std::string& classGuid, std::vector<InterfaceInfo>& out) {
  out.clear();
  const std::string wanted = ToUpperText(classGuid);
  for (const UsbDeviceRecord& record : Records())
    for (const PublishedUsbInterface& p : record.interfaces)
      if (p.classGuid == wanted) out.push_back(p.info);
  return {};
}

std::error_code LinuxUsbBus::Open(const std::string& path, DeviceHandle& handle) {
  handle = kInvalidDevice;
  const std::string wanted = ToLowerText(path);
  std::lock_guard lock(mutex_);
  for (const UsbDeviceRecord& record : ListUsbDeviceRecords(udev_.get())) {
    const bool match = std::any_of(record.interfaces.begin(), record.interfaces.end(),
                                   [&](const PublishedUsbInterface& p) { return p.info.path == wanted; });
    if (!match) continue;
    // A handle on an earlier device at this port is stale (its removal was
    // not heard); one on this device makes it in use, whichever of its
    // interfaces it came through.
    MarkPortsGone(record.sysPath, nullptr, record.devNode.c_str());
    for (const auto& [h, open] : handles_)
      if (open->port->SysPath() == record.sysPath && open->port->Present()) return SystemError(ERROR_SHARING_VIOLATION);
    const int fd = ::open(record.devNode.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error == EACCES || error == EPERM) ExplainAccessDenied(record.devNode);
      return SystemError(ErrorFromErrno(error));
    }
    // Exclusive between processes too: a second program gets a sharing violation.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      std::fprintf(stderr, "The terminal at %s is in use by another program.\n", record.devNode.c_str());
      return SystemError(ERROR_SHARING_VIOLATION);
    }
    std::uint32_t error = 0;
    auto port = LinuxUsbPort::Wrap(usb_.get(), fd, record.sysPath, error);
    if (!port) {
      if (error == ERROR_ACCESS_DENIED) ExplainAccessDenied(record.devNode);
      return SystemError(error);
    }
    auto open = std::make_shared<OpenDevice>();
    open->port = std::move(port);
    open->devNode = record.devNode;
    handle = nextHandle_++;
    handles_[handle] = std::move(open);
    return {};
  }
  return SystemError(ERROR_FILE_NOT_FOUND);
}

std::error_code LinuxUsbBus::IoControl(DeviceHandle handle, std::uint32_t code, const void* input,
                                       std::uint32_t inputLength, void* output, std::uint32_t outputCapacity,
                                       std::uint32_t& bytesReturned) {
  bytesReturned = 0;
  std::shared_ptr<OpenDevice> open;
  {
    std::lock_guard lock(mutex_);
    const auto it = handles_.find(handle);
    if (it == handles_.end()) return SystemError(ERROR_DEVICE_NOT_CONNECTED);
    open = it->second;
  }
  std::lock_guard device(open->mutex);
  return SystemError(
      CarryDriverRequest(*open->port, open->state, code, input, inputLength, output, outputCapacity, bytesReturned));
}

std::error_code LinuxUsbBus::Close(DeviceHandle handle) {
  std::shared_ptr<OpenDevice> open;
  {
    std::lock_guard lock(mutex_);
    const auto it = handles_.find(handle);
    if (it == handles_.end()) return SystemError(ERROR_DEVICE_NOT_CONNECTED);
    open = std::move(it->second);
    handles_.erase(it);
  }
  std::lock_guard device(open->mutex);  // a request in progress on another thread ends first
  open->port.reset();
  return {};
}

// No registry here: the only values asked for are a network adapter's.
std::error_code LinuxUsbBus::QueryRegistryValue(const std::string& keyPath, const std::string& valueName,
                                                RegistryValue& value) {
  std::optional<AdapterKey> key;
  {
    std::lock_guard lock(mutex_);
    key = FindAdapterKey(udev_.get(), keyPath);
  }
  // Without the bus lock: the answer may wait for nmcli.
  return SystemError(key ? QueryAdapterRegistryValue(*key, valueName, value) : ERROR_FILE_NOT_FOUND);
}

Subscription LinuxUsbBus::Subscribe(const std::string& classGuid, DeviceChangeCallback callback) {
  std::lock_guard lock(mutex_);
  const Subscription id = nextSubscription_++;
  subscribers_[id] = {ToUpperText(classGuid), std::make_shared<DeviceChangeCallback>(std::move(callback))};
  return id;
}

void LinuxUsbBus::Unsubscribe(Subscription subscription) {
  std::unique_lock lock(mutex_);
  subscribers_.erase(subscription);
  // Its call in progress ends first, unless this is that call (or another
  // callback on the same thread): it would wait for itself.
  callEnded_.wait(lock, [&] { return calling_ != subscription || callingThread_ == std::this_thread::get_id(); });
}

}  // namespace

std::shared_ptr<DeviceBus> CreateLinuxUsbBus(DeviceChangeSource source) {
  UdevPtr<udev> context(udev_new());
  if (!context) return nullptr;
  LibusbContext usb = OpenLibusbContext();
  if (!usb) return nullptr;
  return std::make_shared<LinuxUsbBus>(std::move(context), std::move(usb), source);
}

}  // namespace platform
