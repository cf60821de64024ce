// The Linux backend of the device bus. Discovery walks udev; a monitor thread
// turns udev's add and remove into device-change notifications and marks open
// terminals gone; I/O goes through the driver request mapping onto libusb.
//
// Locks: mutex_ guards the tables; each open device has its own lock so that
// a long transfer on one terminal never holds up listing or another terminal.
// Callbacks run on the monitor thread outside mutex_.
#include "platform/devices/linux_usb_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "linux_net_adapter.h"
#include "linux_usb_discovery.h"
#include "linux_tty_hotplug.h"
#include "linux_usb_port.h"
#include "platform/devices/error_codes.h"
#include "platform/devices/usb_driver_requests.h"
#include "PXTDFUUpgrade.h"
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

class LinuxUsbBus final : public DeviceBus {
 public:
  LinuxUsbBus(UdevPtr<udev> context, LibusbContext usb);
  ~LinuxUsbBus() override;
  LinuxUsbBus(const LinuxUsbBus&) = delete;
  LinuxUsbBus& operator=(const LinuxUsbBus&) = delete;

  std::uint32_t ListInterfaces(const std::string& classGuid, std::vector<InterfaceInfo>& out) override;
  std::uint32_t Open(const std::string& path, DeviceHandle& handle) override;
  std::uint32_t IoControl(DeviceHandle handle, std::uint32_t code, const void* input, std::uint32_t inputLength,
                          void* output, std::uint32_t outputCapacity, std::uint32_t& bytesReturned) override;
  std::uint32_t Close(DeviceHandle handle) override;
  std::uint32_t QueryRegistryValue(const std::string& keyPath, const std::string& valueName,
                                   RegistryValue& value) override;
  Subscription Subscribe(const std::string& classGuid, DeviceChangeCallback callback) override;
  void Unsubscribe(Subscription subscription) override;

 private:
  struct OpenDevice {
    std::mutex mutex;  // one request at a time, as the driver serves them
    std::unique_ptr<LinuxUsbPort> port;
    UsbDriverState state;
  };
  struct Notice {
    std::uint32_t eventCode;
    std::string classGuid;
    std::string path;
  };

  void StartMonitor();
  std::vector<UsbDeviceRecord> Records();  // the terminals present now
  void MonitorThread();
  // One udev event: the notices it gives. Caller holds mutex_. action: the
  // event's own, unless given.
  void OnUevent(udev_device* device, std::vector<Notice>& notices, const char* action = nullptr);
  void Deliver(const std::vector<Notice>& notices);
  void OnNewAddresses();

  UdevPtr<udev> udev_;
  LibusbContext usb_;
  UdevPtr<udev_monitor> monitor_;
  int wakeFd_ = -1;
  AddressWatch addresses_;  // a terminal's interface getting its address
  std::thread thread_;

  // libudev serves one thread at a time: every use of the context (enumeration,
  // the monitor, device lookups) holds this, before mutex_ when both are held.
  std::mutex udevMutex_;
  std::mutex mutex_;
  std::map<DeviceHandle, std::shared_ptr<OpenDevice>> handles_;
  DeviceHandle nextHandle_ = 0x100;
  std::map<std::string, std::vector<PublishedUsbInterface>> known_;  // by sysfs path
  std::map<Subscription, std::pair<std::string, std::shared_ptr<DeviceChangeCallback>>> subscribers_;
  Subscription nextSubscription_ = 1;
  std::recursive_mutex deliveryMutex_;  // held while callbacks run
};

LinuxUsbBus::LinuxUsbBus(UdevPtr<udev> context, LibusbContext usb) : udev_(std::move(context)), usb_(std::move(usb)) {
  for (UsbDeviceRecord& record : ListUsbDeviceRecords(udev_.get()))
    known_[record.sysPath] = std::move(record.interfaces);
  StartMonitor();
}

LinuxUsbBus::~LinuxUsbBus() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void LinuxUsbBus::StartMonitor() {
  monitor_.reset(udev_monitor_new_from_netlink(udev_.get(), "udev"));
  if (!monitor_) return;
  udev_monitor_filter_add_match_subsystem_devtype(monitor_.get(), "usb", "usb_device");
  WatchTerminalTtys(monitor_.get());
  udev_monitor_filter_add_match_subsystem_devtype(monitor_.get(), "net", nullptr);
  if (udev_monitor_enable_receiving(monitor_.get()) != 0) return;
  wakeFd_ = eventfd(0, EFD_CLOEXEC);
  if (wakeFd_ < 0) return;
  thread_ = std::thread([this] { MonitorThread(); });
}

void LinuxUsbBus::MonitorThread() {
  pollfd fds[3] = {{udev_monitor_get_fd(monitor_.get()), POLLIN, 0}, {wakeFd_, POLLIN, 0},
                   {addresses_.Fd(), POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[2].revents & POLLIN) != 0) OnNewAddresses();
    if ((fds[0].revents & POLLIN) == 0) continue;
    std::vector<Notice> notices;
    {
      std::lock_guard udev(udevMutex_);
      UdevPtr<udev_device> device(udev_monitor_receive_device(monitor_.get()));
      if (!device) continue;
      std::lock_guard lock(mutex_);
      OnUevent(device.get(), notices);
    }
    Deliver(notices);
  }
}

// A terminal's interface got its address: it can be reached now, so the
// host hears of the terminal again.
void LinuxUsbBus::OnNewAddresses() {
  std::vector<Notice> notices;
  for (const unsigned index : addresses_.TakeNewAddresses()) {
    std::lock_guard udev(udevMutex_);
    UdevPtr<udev_device> usbDevice = TerminalUsbDeviceOfInterfaceIndex(udev_.get(), index);
    if (!usbDevice) continue;
    std::lock_guard lock(mutex_);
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
    const auto it = known_.find(sysPath);
    if (it == known_.end()) return;
    for (const PublishedUsbInterface& p : it->second) notices.push_back({PXT_DEVICE_REMOVE_COMPLETE, p.classGuid, p.info.path});
    known_.erase(it);
    for (auto& [handle, open] : handles_)
      if (open->port->SysPath() == sysPath) open->port->MarkGone();
    return;
  }
  if (what != "add") return;
  UsbDeviceRecord record;
  if (!ReadUsbDeviceRecord(device, record)) return;
  for (const PublishedUsbInterface& p : record.interfaces) notices.push_back({PXT_DEVICE_ARRIVAL, p.classGuid, p.info.path});
  known_[record.sysPath] = std::move(record.interfaces);
}

void LinuxUsbBus::Deliver(const std::vector<Notice>& notices) {
  if (notices.empty()) return;
  std::lock_guard delivery(deliveryMutex_);
  std::vector<std::pair<std::shared_ptr<DeviceChangeCallback>, const Notice*>> calls;
  {
    std::lock_guard lock(mutex_);
    for (const Notice& n : notices)
      for (const auto& [id, subscriber] : subscribers_)
        if (subscriber.first == n.classGuid) calls.emplace_back(subscriber.second, &n);
  }
  for (const auto& [callback, notice] : calls) (*callback)(notice->eventCode, notice->classGuid, notice->path);
}

std::vector<UsbDeviceRecord> LinuxUsbBus::Records() {
  std::lock_guard udev(udevMutex_);
  return ListUsbDeviceRecords(udev_.get());
}

std::uint32_t LinuxUsbBus::ListInterfaces(const std::string& classGuid, std::vector<InterfaceInfo>& out) {
  out.clear();
  const std::string wanted = ToUpperText(classGuid);
  for (const UsbDeviceRecord& record : Records())
    for (const PublishedUsbInterface& p : record.interfaces)
      if (p.classGuid == wanted) out.push_back(p.info);
  return ERROR_SUCCESS;
}

std::uint32_t LinuxUsbBus::Open(const std::string& path, DeviceHandle& handle) {
  handle = kInvalidDevice;
  const std::string wanted = ToLowerText(path);
  for (const UsbDeviceRecord& record : Records()) {
    const bool match = std::any_of(record.interfaces.begin(), record.interfaces.end(),
                                   [&](const PublishedUsbInterface& p) { return p.info.path == wanted; });
    if (!match) continue;
    std::lock_guard lock(mutex_);
    // One handle per terminal, whichever of its interfaces it came through.
    for (const auto& [h, open] : handles_)
      if (open->port->SysPath() == record.sysPath && open->port->Present()) return ERROR_SHARING_VIOLATION;
    const int fd = ::open(record.devNode.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      if (error == EACCES || error == EPERM) ExplainAccessDenied(record.devNode);
      return ErrorFromErrno(error);
    }
    // Exclusive between processes too: a second program gets a sharing violation.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      std::fprintf(stderr, "The terminal at %s is in use by another program.\n", record.devNode.c_str());
      return ERROR_SHARING_VIOLATION;
    }
    std::uint32_t error = 0;
    auto port = LinuxUsbPort::Wrap(usb_.get(), fd, record.sysPath, error);
    if (!port) {
      if (error == ERROR_ACCESS_DENIED) ExplainAccessDenied(record.devNode);
      return error;
    }
    auto open = std::make_shared<OpenDevice>();
    open->port = std::move(port);
    handle = nextHandle_++;
    handles_[handle] = std::move(open);
    return ERROR_SUCCESS;
  }
  return ERROR_FILE_NOT_FOUND;
}

std::uint32_t LinuxUsbBus::IoControl(DeviceHandle handle, std::uint32_t code, const void* input,
                                     std::uint32_t inputLength, void* output, std::uint32_t outputCapacity,
                                     std::uint32_t& bytesReturned) {
  bytesReturned = 0;
  std::shared_ptr<OpenDevice> open;
  {
    std::lock_guard lock(mutex_);
    const auto it = handles_.find(handle);
    if (it == handles_.end()) return ERROR_DEVICE_NOT_CONNECTED;
    open = it->second;
  }
  std::lock_guard device(open->mutex);
  return CarryDriverRequest(*open->port, open->state, code, input, inputLength, output, outputCapacity,
                            bytesReturned);
}

std::uint32_t LinuxUsbBus::Close(DeviceHandle handle) {
  std::shared_ptr<OpenDevice> open;
  {
    std::lock_guard lock(mutex_);
    const auto it = handles_.find(handle);
    if (it == handles_.end()) return ERROR_DEVICE_NOT_CONNECTED;
    open = std::move(it->second);
    handles_.erase(it);
  }
  std::lock_guard device(open->mutex);  // a request in progress on another thread ends first
  open->port.reset();
  return ERROR_SUCCESS;
}

// No registry here: the only values asked for are a network adapter's.
std::uint32_t LinuxUsbBus::QueryRegistryValue(const std::string& keyPath, const std::string& valueName,
                                              RegistryValue& value) {
  std::lock_guard udev(udevMutex_);
  return QueryAdapterRegistryValue(udev_.get(), keyPath, valueName, value);
}

Subscription LinuxUsbBus::Subscribe(const std::string& classGuid, DeviceChangeCallback callback) {
  std::lock_guard lock(mutex_);
  const Subscription id = nextSubscription_++;
  subscribers_[id] = {ToUpperText(classGuid), std::make_shared<DeviceChangeCallback>(std::move(callback))};
  return id;
}

void LinuxUsbBus::Unsubscribe(Subscription subscription) {
  {
    std::lock_guard lock(mutex_);
    subscribers_.erase(subscription);
  }
  // Waits for a delivery in progress that may still hold the callback.
  std::lock_guard delivery(deliveryMutex_);
}

}  // namespace

std::shared_ptr<DeviceBus> CreateLinuxUsbBus() {
  UdevPtr<udev> context(udev_new());
  if (!context) return nullptr;
  LibusbContext usb = OpenLibusbContext();
  if (!usb) return nullptr;
  return std::make_shared<LinuxUsbBus>(std::move(context), std::move(usb));
}

}  // namespace platform
