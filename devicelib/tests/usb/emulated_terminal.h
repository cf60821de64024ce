// A simulated terminal behind an emulated usbfs device node: umockdev shows it
// in sysfs and udev, and answers the node's ioctls from the simulator's
// terminal model, so the Linux backend talks libusb to the same oracle the
// in-process bus uses. When the terminal leaves the bus or comes back (detach,
// reset, manifestation, unplug) the testbed sends "remove" and "add" as the
// kernel would, with a new device number each time.
//
// One testbed per process (umockdev redirects the whole process). The ioctl
// handler runs on umockdev's thread; a watch thread applies the terminal's
// timed transitions and republishes it; the test reads the terminal through
// Inspect(). One lock guards the terminal.
#pragma once

#include <umockdev.h>

#include <atomic>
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
#include "platform/devices/linux_usb_bus.h"
#include "sim/terminal.h"
#include "sim/terminal_config.h"

namespace pxt::test {

// Faults of the USB link itself, on top of the terminal's own.
struct LinkFaults {
  std::optional<std::uint32_t> stallDownload;   // DNLOAD number n (0-based) stalls
  std::optional<std::uint32_t> silentDownload;  // DNLOAD number n is never answered
  bool interfaceBusy = false;                   // claiming an interface fails with EBUSY
  bool silentRemoval = false;                   // the device leaves without "remove" (a lost uevent)
};

// A terminal attached otherwise than under the vendor driver shows, in
// application mode, its own configuration instead of the smart-card and DFU
// interfaces, and devices of its own below the USB device (a tty, a network
// interface). Called with the testbed locked.
class EmulatedAttachment {
 public:
  virtual ~EmulatedAttachment() = default;
  virtual std::vector<std::uint8_t> ApplicationConfiguration() const = 0;
  virtual void Publish(UMockdevTestbed* testbed, const std::string& usbSysPath) = 0;  // after the device's "add"
  virtual void Withdraw(UMockdevTestbed* testbed) = 0;                              // before its "remove"
};

// Installs the Linux backend, the bus VOXA_DEVICE_BUS unset selects, and
// returns it. The testbed sends the uevents a udev daemon would, whether or
// not one runs on this machine: by default the bus listens to them.
std::shared_ptr<platform::DeviceBus> InstallLinuxBus(
    platform::DeviceChangeSource source = platform::DeviceChangeSource::UdevMonitor);

class EmulatedTerminal {
 public:

  EmulatedTerminal();
  ~EmulatedTerminal();
  EmulatedTerminal(const EmulatedTerminal&) = delete;
  EmulatedTerminal& operator=(const EmulatedTerminal&) = delete;

  // Plugs in a terminal built from config (replacing any earlier one).
  void Plug(sim::TerminalConfig config, LinkFaults faults = {}, std::shared_ptr<EmulatedAttachment> attachment = {});
  // Pulls it out: "remove" is sent and the device is gone.
  void Unplug();

  // Devices below the terminal (a network interface, say): umockdev records,
  // each starting with its "P: " line under parentPath, asked for every time
  // the terminal is published and removed before it.
  using ChildRecords =
      std::function<std::vector<std::string>(const sim::Terminal&, const std::string& parentPath)>;
  void SetChildRecords(ChildRecords children);

  void Inspect(const std::function<void(const sim::Terminal&)>& reader);
  // One CT-API command to the terminal (its serial or TCP side); the answer
  // data and SW1 SW2, empty when it does not answer.
  std::vector<std::uint8_t> CtApiCommand(const std::vector<std::uint8_t>& command);
  // Waits until the terminal is published in the given mode (or gone, for nullopt).
  bool WaitPublished(std::optional<sim::Mode> mode, int timeoutMs = 5000);
  std::string NodeOfCurrentDevice();

 private:
  struct Urb;
  static gboolean OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);
  static void OnClientChange(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);
  static gboolean OnRead(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer self);
  bool HandleIoctl(UMockdevIoctlClient* client);
  void HandleRead(UMockdevIoctlClient* client);
  void SyncControl(UMockdevIoctlClient* client, UMockdevIoctlData* arg, bool current);
  bool SubmitUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg, bool current);
  void ReapUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  void DiscardUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  void WatchThread();
  void Republish();

  UMockdevTestbed* testbed_ = nullptr;
  UMockdevIoctlBase* handler_ = nullptr;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<sim::Terminal> terminal_;
  LinkFaults faults_;
  std::shared_ptr<EmulatedAttachment> attachment_;
  bool attachmentPublished_ = false;  // testbedMutex_
  std::uint32_t downloads_ = 0;
  // What the testbed shows now.
  std::optional<sim::Presence> published_;
  std::optional<sim::Presence> answering_;  // what the node answers for: set before the "add" is sent
  std::string node_;
  std::vector<std::uint8_t> descriptors_;  // what a read of the node gives
  ChildRecords children_;
  std::vector<std::string> childPaths_;  // sysfs paths of the children published now
  std::map<UMockdevIoctlClient*, std::size_t> readOffsets_;
  unsigned deviceNumber_ = 1;
  std::deque<UMockdevIoctlData*> reapable_;   // completed URBs, owned references
  std::deque<UMockdevIoctlData*> unanswered_; // URBs the device never completes

  std::mutex testbedMutex_;  // testbed edits: watch thread and test thread
  std::atomic<bool> stopping_{false};
  std::thread watch_;
};

// The test's testbed: umockdev redirects the whole process, so a test has one,
// made before any bus.
inline EmulatedTerminal& Usb() {
  static EmulatedTerminal usb;
  return usb;
}

}  // namespace pxt::test
