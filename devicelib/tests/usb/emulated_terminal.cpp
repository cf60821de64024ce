/*
 * Emulates a simulated terminal as a USB device on a umockdev testbed. Republish turns the
 * terminal's current presence into a sysfs record and uevents, and the usbfs ioctls and reads that
 * reach the device node are answered from the same sim::Terminal. mutex_ guards the terminal and
 * the answering state shared with umockdev's handler thread, while testbedMutex_ serialises
 * testbed edits between the watch thread and the test thread. Both Plug and Republish take
 * testbedMutex_ before mutex_. Control URBs are answered at submission and queued until reaped,
 * unless a link fault parks them until discarded.
 */
#include "emulated_terminal.h"

#include <dlfcn.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/devices/usb_device_port.h"
#include "sim/descriptors.h"

namespace pxt::test {
namespace {

// Every appearance reuses this sysfs path; only the device number and node change. kSysPath + 4
// drops the leading "/sys", giving the form that P: lines and child parent paths use.
constexpr char kSysPath[] = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
// Poll period of the watch thread, so a timed terminal transition reaches the testbed about this
// long after it falls due.
constexpr auto kWatchSlice = std::chrono::milliseconds(2);
// Length of a USB setup packet, which heads every control URB's buffer.
constexpr std::size_t kSetupLength = 8;

// Two lower-case hex digits per byte and no separator, so {0x12, 0x01} gives "1201", for the
// record's H: line.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char b[3];
  for (std::uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02x", v);
    text += b;
  }
  return text;
}

// The device descriptor followed by the configuration set, as sysfs and a
// read of the usbfs node give them.
std::vector<std::uint8_t> Descriptors(const sim::Terminal& t, const EmulatedAttachment* attachment) {
  // In DFU mode the attachment is ignored, so an attached terminal still shows the DFU
  // configuration there.
  const bool dfu = t.CurrentPresence().mode == sim::Mode::Dfu;
  const sim::Faults& f = t.Config().faults;
  // The product-string flag here and the product attribute in DeviceRecord both follow
  // noProductString, so descriptor and sysfs agree.
  std::vector<std::uint8_t> descriptors =
      sim::DeviceDescriptor(t.CurrentProductId(), t.CurrentBcdDevice(), !f.noProductString, t.PresentsSerial());
  // Application mode with an attachment shows the attachment's own configuration. Otherwise the
  // simulator builds the set from the DFU config, the mode and whether the functional descriptor
  // is present.
  const std::vector<std::uint8_t> set = attachment != nullptr && !dfu
                                            ? attachment->ApplicationConfiguration()
                                            : sim::ConfigurationSet(t.Config().dfu, dfu, !f.noFunctionalDescriptor);
  descriptors.insert(descriptors.end(), set.begin(), set.end());
  return descriptors;
}

// The sysfs record of the terminal as it presents itself now.
std::string DeviceRecord(const sim::Terminal& t, const std::vector<std::uint8_t>& descriptors, unsigned deviceNumber,
                         const std::string& node) {
  const sim::Faults& f = t.Config().faults;
  char numbers[256];
  // The device number appears padded to three digits in DEVNUM (7 gives 007) and unpadded in
  // devnum. The escaped \n inside each A: value stands for the trailing newline of a sysfs
  // attribute file.
  std::snprintf(numbers, sizeof numbers,
                "E: BUSNUM=001\nE: DEVNUM=%03u\nE: DEVNAME=/dev/%s\n"
                "A: idVendor=0780\\n\nA: idProduct=%04x\\n\nA: bcdDevice=%04x\\n\n"
                "A: busnum=1\\n\nA: devnum=%u\\n\nA: speed=480\\n\nA: bConfigurationValue=1\\n\n",
                deviceNumber, node.c_str(), t.CurrentProductId(), t.CurrentBcdDevice(), deviceNumber);
  // P: is the path without /sys and N: the node relative to /dev. E: lines are udev properties and
  // A: lines sysfs attributes.
  std::string record = std::string("P: ") + (kSysPath + 4) + "\nN: " + node + "\n" +
                       "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n" + numbers;
  // Attributes the terminal lacks are left out entirely rather than written empty.
  if (!f.noProductString) record += "A: product=" + t.CurrentProduct() + "\\n\n";
  if (t.PresentsSerial()) record += "A: serial=" + t.CurrentSerial() + "\\n\n";
  // These are the same bytes HandleRead serves from the node, so sysfs and usbfs describe one
  // device.
  record += "H: descriptors=" + Hex(descriptors) + "\n";
  return record;
}

}  // namespace

std::shared_ptr<platform::DeviceBus> InstallLinuxBus(platform::DeviceChangeSource source) {
  ::unsetenv("VOXA_DEVICE_BUS");
  // The bus is read back from the platform after installation, so the caller shares the instance
  // the platform holds.
  platform::InstallBus(platform::CreateLinuxUsbBus(source));
  return platform::CurrentBus();
}

// Each signal carries this as user data, which the static trampolines cast back. The watch thread
// starts last, once the handler exists, since its first Republish may attach the handler to a
// node.
EmulatedTerminal::EmulatedTerminal() {
  testbed_ = umockdev_testbed_new();
  handler_ = umockdev_ioctl_base_new();
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&EmulatedTerminal::OnIoctl), this);
  g_signal_connect(handler_, "handle-read", G_CALLBACK(&EmulatedTerminal::OnRead), this);
  g_signal_connect(handler_, "client-connected", G_CALLBACK(&EmulatedTerminal::OnClientChange), this);
  g_signal_connect(handler_, "client-vanished", G_CALLBACK(&EmulatedTerminal::OnClientChange), this);
  watch_ = std::thread([this] { WatchThread(); });
}

// The watch thread is joined before Unplug so no Republish overlaps teardown. The URBs still
// queued hold references taken in SubmitUrb and are released before the handler and testbed.
EmulatedTerminal::~EmulatedTerminal() {
  stopping_ = true;
  watch_.join();
  Unplug();
  for (UMockdevIoctlData* urb : reapable_) umockdev_ioctl_data_unref(urb);
  for (UMockdevIoctlData* urb : unanswered_) umockdev_ioctl_data_unref(urb);
  g_object_unref(handler_);
  g_object_unref(testbed_);
}

void EmulatedTerminal::Plug(sim::TerminalConfig config, LinkFaults faults,
                            std::shared_ptr<EmulatedAttachment> attachment) {
  // The old device is removed while the old attachment and faults are still in place, before they
  // are replaced.
  Unplug();
  {
    // Taken in the same order as Republish, so no republish sees a half-replaced terminal. The
    // download count restarts, so LinkFaults numbers count from the new terminal's first DNLOAD.
    std::lock_guard edits(testbedMutex_);
    std::lock_guard lock(mutex_);
    terminal_ = std::make_unique<sim::Terminal>(std::move(config));
    faults_ = faults;
    attachment_ = std::move(attachment);
    downloads_ = 0;
  }
  // Publishes the new terminal at once instead of waiting for the watch thread.
  Republish();
}

void EmulatedTerminal::Unplug() {
  {
    std::lock_guard lock(mutex_);
    // The terminal object is kept, so Inspect can still read it. The Republish that follows
    // removes the device once the terminal no longer reports itself present.
    if (terminal_) terminal_->Unplug();
  }
  Republish();
}

// Applies from the next republish that publishes a device; children published now stay until then.
void EmulatedTerminal::SetChildRecords(ChildRecords children) {
  std::lock_guard lock(mutex_);
  children_ = std::move(children);
}

std::vector<std::uint8_t> EmulatedTerminal::CtApiCommand(const std::vector<std::uint8_t>& command) {
  std::lock_guard lock(mutex_);
  if (!terminal_) return {};
  // Advance applies pending timed transitions first, so the answer reflects the terminal as of
  // now.
  terminal_->Advance();
  return terminal_->HandleCtApiCommand(command);
}

// The reader runs under mutex_, so it must not call back into this object, or the non-recursive
// lock would deadlock.
void EmulatedTerminal::Inspect(const std::function<void(const sim::Terminal&)>& reader) {
  std::lock_guard lock(mutex_);
  if (terminal_) reader(*terminal_);
}

bool EmulatedTerminal::WaitPublished(std::optional<sim::Mode> mode, int timeoutMs) {
  std::unique_lock lock(mutex_);
  // Returns false on timeout. Nullopt waits for nothing to be published; otherwise it waits for a
  // published presence in that mode. The predicate is checked on entry, so an already-met
  // condition returns at once, and Republish notifies after each change.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    if (!mode) return !published_.has_value();
    return published_ && published_->mode == *mode;
  });
}

std::string EmulatedTerminal::NodeOfCurrentDevice() {
  std::lock_guard lock(mutex_);
  // Read under mutex_, since Republish rewrites node_ on each appearance.
  return "/dev/" + node_;
}

void EmulatedTerminal::WatchThread() {
  // stopping_ is checked once per slice, so the destructor's join waits at most one slice and one
  // Republish.
  while (!stopping_) {
    std::this_thread::sleep_for(kWatchSlice);
    Republish();
  }
}

// Brings the testbed in line with the terminal: the old device is removed
// ("remove" first, as the kernel sends it) and the new one added.
void EmulatedTerminal::Republish() {
  // Held for the whole call, so the watch and test threads never interleave removals and additions
  // on the testbed.
  std::lock_guard edits(testbedMutex_);
  std::optional<sim::Presence> now;
  std::string record;
  std::string node;
  std::vector<std::uint8_t> descriptors;
  std::vector<std::string> children;
  bool hadDevice = false;
  {
    std::lock_guard lock(mutex_);
    if (terminal_) {
      // Advance first, so due transitions such as detach or manifestation count before presence is
      // compared.
      terminal_->Advance();
      const sim::Presence p = terminal_->CurrentPresence();
      if (p.present) now = p;
    }
    // Any difference in presence, not just present versus absent, re-enumerates the device. An
    // unchanged one keeps its device number and node.
    if (now == published_) return;
    hadDevice = published_.has_value();
    if (now) {
      // Each appearance takes the next number: since deviceNumber_ starts at 1, successive
      // appearances get 2, 3 and 4, with nodes bus/usb/001/002 onward. A client still holding an
      // earlier node is then refused by HandleIoctl.
      ++deviceNumber_;
      char name[32];
      std::snprintf(name, sizeof name, "bus/usb/001/%03u", deviceNumber_);
      node = name;
      descriptors = Descriptors(*terminal_, attachment_.get());
      record = DeviceRecord(*terminal_, descriptors, deviceNumber_, node);
      // Children are asked for under mutex_, with the path without /sys as their parent.
      if (children_) children = children_(*terminal_, kSysPath + 4);
    }
  }
  // Removal runs in reverse of addition: attachment first, then children newest first, then the
  // device itself.
  if (attachmentPublished_) {
    attachment_->Withdraw(testbed_);
    attachmentPublished_ = false;
  }
  for (auto it = childPaths_.rbegin(); it != childPaths_.rend(); ++it) {
    umockdev_testbed_uevent(testbed_, it->c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, it->c_str());
  }
  childPaths_.clear();
  if (hadDevice) {
    // Under silentRemoval the device still leaves the testbed, but no "remove" uevent is sent.
    if (!faults_.silentRemoval) umockdev_testbed_uevent(testbed_, kSysPath, "remove");
    umockdev_testbed_remove_device(testbed_, kSysPath);
  }
  {
    // The new device answers before its "add" is sent, as a kernel's does.
    std::lock_guard lock(mutex_);
    // With now empty, answering_ is cleared here, so every node stops answering before the removal
    // is published.
    answering_ = now;
    node_ = node;
    descriptors_ = descriptors;
  }
  if (now) {
    // The ioctl handler is attached to the new node before its record is added.
    umockdev_testbed_attach_ioctl(testbed_, ("/dev/" + node).c_str(), handler_, nullptr);
    GError* error = nullptr;
    // A failed add is only logged on stderr; the rest of the publication goes ahead.
    if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
      std::fprintf(stderr, "emulated terminal: %s\n", error ? error->message : "cannot add the device");
      g_clear_error(&error);
    }
    // The attachment is published only in application mode and only after the device's add,
    // matching the order Publish requires.
    if (attachment_ && now->mode == sim::Mode::Application) {
      attachment_->Publish(testbed_, kSysPath);
      attachmentPublished_ = true;
    }
    for (const std::string& child : children) {
      if (!umockdev_testbed_add_from_string(testbed_, child.c_str(), &error)) {
        std::fprintf(stderr, "emulated terminal: %s\n", error ? error->message : "cannot add a child device");
        g_clear_error(&error);
        continue;
      }
      // A record starts with "P: <path>\n", so the first line minus its three-character prefix,
      // with /sys in front, is the testbed path; "P: /devices/x\n..." gives "/sys/devices/x". Only
      // children actually added are remembered for removal.
      childPaths_.push_back("/sys" + child.substr(3, child.find('\n') - 3));
    }
  }
  {
    std::lock_guard lock(mutex_);
    // Set only after every edit, so WaitPublished wakes once the testbed shows the whole device.
    published_ = now;
  }
  changed_.notify_all();
}

gboolean EmulatedTerminal::OnIoctl(UMockdevIoctlBase* /*handler*/, UMockdevIoctlClient* client, gpointer self) {
  // HandleIoctl's false for an unknown request goes back to umockdev as FALSE, not handled.
  return static_cast<EmulatedTerminal*>(self)->HandleIoctl(client) ? TRUE : FALSE;
}

gboolean EmulatedTerminal::OnRead(UMockdevIoctlBase* /*handler*/, UMockdevIoctlClient* client, gpointer self) {
  // Reads are always reported handled; HandleRead completes them, with zero bytes at the end.
  static_cast<EmulatedTerminal*>(self)->HandleRead(client);
  return TRUE;
}

// Each opener reads from the start (a client's address may come back).
void EmulatedTerminal::OnClientChange(UMockdevIoctlBase* /*handler*/, UMockdevIoctlClient* client, gpointer self) {
  auto* emulated = static_cast<EmulatedTerminal*>(self);
  std::lock_guard lock(emulated->mutex_);
  // Both connection and disappearance drop the entry, so a new client starts reading at offset 0.
  emulated->readOffsets_.erase(client);
}

// A usbfs node reads as the device's descriptors, from the start for each opener.
void EmulatedTerminal::HandleRead(UMockdevIoctlClient* client) {
  UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg(client);
  std::lock_guard lock(mutex_);
  // operator[] creates offset 0 for a client seen for the first time.
  std::size_t& offset = readOffsets_[client];
  // Copies the smaller of the buffer size and what remains. The inner min keeps the remainder at
  // zero if descriptors_ shrank below the offset after a republish: offset 40 with 18 bytes now
  // gives 0, which completes as end of file.
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(buffer->data_len),
                                              descriptors_.size() - std::min(offset, descriptors_.size()));
  if (n > 0) std::memcpy(buffer->data, descriptors_.data() + offset, n);
  offset += n;
  umockdev_ioctl_client_complete(client, static_cast<glong>(n), 0);
}

bool EmulatedTerminal::HandleIoctl(UMockdevIoctlClient* client) {
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  const std::string node = umockdev_ioctl_client_get_devnode(client);
  // Everything below runs under mutex_, including SubmitUrb, ReapUrb and DiscardUrb, which touch
  // the URB queues without locking themselves.
  std::lock_guard lock(mutex_);
  // Requests on the node of an earlier appearance reach no device.
  bool current = terminal_ && answering_ && node == "/dev/" + node_;
  // Comparing the advanced presence with answering_ stops a device that has just detached or
  // re-enumerated from answering, before Republish catches up.
  if (current) {
    terminal_->Advance();
    current = terminal_->CurrentPresence() == *answering_;
  }
  switch (request) {
    // Capabilities are answered for any node, current or not.
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(std::uint32_t), nullptr);
      const std::uint32_t value = USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT |
                                  USBDEVFS_CAP_ZERO_PACKET;
      std::memcpy(caps->data, &value, sizeof value);
      umockdev_ioctl_client_complete(client, 0, 0);
      umockdev_ioctl_data_unref(caps);
      return true;
    }
    case USBDEVFS_CLAIMINTERFACE:
      // ENODEV for a stale node, EBUSY under the interfaceBusy link fault, success otherwise.
      if (!current) umockdev_ioctl_client_complete(client, -1, ENODEV);
      else if (faults_.interfaceBusy) umockdev_ioctl_client_complete(client, -1, EBUSY);
      else umockdev_ioctl_client_complete(client, 0, 0);
      return true;
    // These succeed with no effect, on any node.
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_CLEAR_HALT:
      umockdev_ioctl_client_complete(client, 0, 0);
      return true;
    case USBDEVFS_RESET:
      if (!current) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
      }
      // If the port reset changes the terminal's presence, the device re-enumerates and the reset
      // reports ENODEV.
      terminal_->UsbPortReset();
      // A device that re-enumerates is another device after the reset.
      umockdev_ioctl_client_complete(client, terminal_->CurrentPresence() == *answering_ ? 0 : -1,
                                     terminal_->CurrentPresence() == *answering_ ? 0 : ENODEV);
      return true;
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_DISCONNECT_CLAIM:
      umockdev_ioctl_client_complete(client, -1, ENODATA);  // no kernel driver bound
      return true;
    case USBDEVFS_CONNECTINFO: {
      UMockdevIoctlData* info = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_connectinfo), nullptr);
      auto* connect = reinterpret_cast<usbdevfs_connectinfo*>(info->data);
      // devnum is deviceNumber_, the number of the latest appearance; slow 0 marks the device as
      // not low-speed.
      connect->devnum = deviceNumber_;
      connect->slow = 0;
      umockdev_ioctl_client_complete(client, 0, 0);
      umockdev_ioctl_data_unref(info);
      return true;
    }
    case USBDEVFS_CONTROL:
      SyncControl(client, arg, current);
      return true;
    case USBDEVFS_GET_SPEED:
      umockdev_ioctl_client_complete(client, 3, 0);  // USB_SPEED_HIGH
      return true;
    case USBDEVFS_SUBMITURB:
      return SubmitUrb(client, arg, current);
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      ReapUrb(client, arg);
      return true;
    case USBDEVFS_DISCARDURB:
      DiscardUrb(client, arg);
      return true;
    default:
      // Unknown requests are logged and left unhandled for umockdev.
      std::fprintf(stderr, "emulated terminal: unhandled usbfs ioctl 0x%lx\n", request);
      return false;
  }
}

// The synchronous control ioctl: libusb asks the active configuration with it.
// GET_CONFIGURATION is the USB core's business, not the terminal's.
void EmulatedTerminal::SyncControl(UMockdevIoctlClient* client, UMockdevIoctlData* arg, bool current) {
  constexpr std::uint8_t kGetConfiguration = 8;
  UMockdevIoctlData* transfer = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ctrltransfer), nullptr);
  const auto* control = reinterpret_cast<const usbdevfs_ctrltransfer*>(transfer->data);
  // A stale node gets ENODEV. Any request other than an IN GET_CONFIGURATION with room for one
  // byte stalls with EPIPE. The one accepted request always answers configuration 1, matching
  // bConfigurationValue=1 in the record.
  if (!current) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
  } else if (control->bRequestType != platform::USB_DIR_IN || control->bRequest != kGetConfiguration ||
             control->wLength < 1) {
    umockdev_ioctl_client_complete(client, -1, EPIPE);
  } else {
    UMockdevIoctlData* data =
        umockdev_ioctl_data_resolve(transfer, offsetof(usbdevfs_ctrltransfer, data), 1, nullptr);
    data->data[0] = 1;
    umockdev_ioctl_client_complete(client, 1, 0);
    umockdev_ioctl_data_unref(data);
  }
  umockdev_ioctl_data_unref(transfer);
}

// A control transfer: the 8-byte setup packet at the head of the buffer, the
// data stage after it. The answer is written into the URB at once; the host
// gets it when it reaps.
bool EmulatedTerminal::SubmitUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg, bool current) {
  UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
  auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
  // Only control URBs with room for a setup packet are accepted; others fail with EINVAL before
  // the node is checked.
  if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < static_cast<int>(kSetupLength)) {
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    umockdev_ioctl_data_unref(urbData);
    return true;
  }
  if (!current) {
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    umockdev_ioctl_data_unref(urbData);
    return true;
  }
  // Resolves the whole client buffer, setup packet included, so answers can be written after its
  // first eight bytes.
  UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer),
                                                          static_cast<gsize>(urb->buffer_length), nullptr);
  const std::uint8_t* b = buffer->data;
  // The 16-bit setup fields are little-endian: b[6]=0x40 and b[7]=0x00 give a length of 64.
  platform::UsbSetup setup{b[0], b[1], static_cast<std::uint16_t>(b[2] | b[3] << 8),
                           static_cast<std::uint16_t>(b[4] | b[5] << 8), static_cast<std::uint16_t>(b[6] | b[7] << 8)};
  std::vector<std::uint8_t> out;
  // For an OUT transfer the data stage is copied, bounded by both wLength and the buffer space
  // after the setup packet.
  if (!setup.IsIn()) out.assign(b + kSetupLength, b + kSetupLength + std::min<int>(setup.length, urb->buffer_length - 8));

  // Only class-type OUT DNLOAD requests count as downloads. Each takes the next 0-based number,
  // which stallDownload and silentDownload are matched against.
  const bool download = !setup.IsIn() && (setup.requestType & platform::USB_TYPE_MASK) == platform::USB_TYPE_CLASS &&
                        setup.request == platform::DFU_REQ_DNLOAD;
  const std::uint32_t downloadNumber = download ? downloads_++ : 0;
  urb->actual_length = 0;
  urb->status = 0;
  // A silent download is never shown to the terminal and stays in unanswered_ with status 0 and no
  // length; only DiscardUrb makes it reapable.
  if (download && faults_.silentDownload == downloadNumber) {
    unanswered_.push_back(urbData);
  } else {
    platform::UsbTransfer reply;
    // A stalled download is not passed to the terminal either.
    if (download && faults_.stallDownload == downloadNumber)
      reply.outcome = platform::UsbOutcome::Stall;
    else
      reply = terminal_->UsbControl(setup, out);
    switch (reply.outcome) {
      case platform::UsbOutcome::Done:
        // IN answers are cut to wLength; OUT transfers report the whole requested length as sent.
        if (setup.IsIn()) {
          const std::size_t n = std::min<std::size_t>(reply.data.size(), setup.length);
          std::memcpy(buffer->data + kSetupLength, reply.data.data(), n);
          urb->actual_length = static_cast<int>(n);
        } else {
          urb->actual_length = setup.length;
        }
        break;
      case platform::UsbOutcome::Stall: urb->status = -EPIPE; break;
      case platform::UsbOutcome::Gone: urb->status = -ENODEV; break;
      // Any other outcome becomes a protocol error.
      default: urb->status = -EPROTO; break;
    }
    // The reference from resolving the URB moves into the queue and is dropped on reap or in the
    // destructor.
    reapable_.push_back(urbData);
  }
  // The submit itself succeeds on this path; the transfer's outcome is in the URB's status, seen
  // at reap time.
  umockdev_ioctl_client_complete(client, 0, 0);
  umockdev_ioctl_data_unref(buffer);
  return true;
}

void EmulatedTerminal::ReapUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  // URBs are reaped in submission order. With none completed, both the blocking and non-blocking
  // request fail with EAGAIN.
  if (reapable_.empty()) {
    umockdev_ioctl_client_complete(client, -1, EAGAIN);
    return;
  }
  UMockdevIoctlData* urbData = reapable_.front();
  reapable_.pop_front();
  UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
  // Writes the URB into the caller's pointer slot, as usbfs hands back the URB that was submitted.
  umockdev_ioctl_data_set_ptr(pointer, 0, urbData);
  umockdev_ioctl_client_complete(client, 0, 0);
  umockdev_ioctl_data_unref(pointer);
  // Drops the queue's reference once the reap has completed.
  umockdev_ioctl_data_unref(urbData);
}

// The host gave up on a URB (its timeout): it comes back cancelled.
void EmulatedTerminal::DiscardUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  gulong address = 0;
  // The argument holds the URB's address in the client, compared with the client address each
  // parked URB was resolved from.
  std::memcpy(&address, arg->data, sizeof address);
  for (auto it = unanswered_.begin(); it != unanswered_.end(); ++it) {
    if ((*it)->client_addr != address) continue;
    // ENOENT marks the URB cancelled, and it then reaps like any completed one. Already-answered
    // URBs are not in unanswered_, so discarding one fails with EINVAL.
    reinterpret_cast<usbdevfs_urb*>((*it)->data)->status = -ENOENT;
    reapable_.push_back(*it);
    unanswered_.erase(it);
    umockdev_ioctl_client_complete(client, 0, 0);
    return;
  }
  umockdev_ioctl_client_complete(client, -1, EINVAL);
}

}  // namespace pxt::test

// Under ThreadSanitizer: umockdev, GLib and libudev synchronise in ways it
// cannot see (their own uninstrumented code: umockdev's worker thread reads the
// testbed the test edits; libudev seeds its hash tables lazily from two
// threads). Races are suppressed inside those libraries and nowhere else.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  // One pattern per line, each matching a library's file name.
  return "race:*libumockdev*\nrace:*libglib*\nrace:*libgobject*\nrace:*libudev*\n";
}

// umockdev's preload answers fstatfs() on its mocked /sys through buffers that
// every thread shares without a lock. Two threads asking at once (the bus's
// watch thread walking sysfs while the testbed sends a uevent, for which it
// looks the device up with libudev too) can get the wrong file system type
// ("failed to map fd to a path", or nothing said), and libudev then takes the
// folder for no device: an arrival lost, or a terminal missing from a list.
// The test programs make these calls one at a time, through the preload; a
// real system has no such buffers.
namespace {

std::mutex& StatfsMutex() {
  // A function-local static, so the mutex exists before the first fstatfs call, however early that
  // comes.
  static std::mutex mutex;
  return mutex;
}

template <typename Buffer>
int SerialisedStatfs(const char* name, int fd, Buffer* buffer) {
  using Call = int (*)(int, Buffer*);
  // The next definition of the symbol is looked up once per instantiation; with none found every
  // call fails with ENOSYS.
  static const Call next = reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
  if (next == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  // Held across the whole call, so fstatfs calls from all threads run one at a time.
  std::lock_guard lock(StatfsMutex());
  return next(fd, buffer);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int fstatfs(int fd, struct statfs* buffer) noexcept {
  // Exported with default visibility so that calls in the process resolve to this wrapper, which
  // forwards to the next definition.
  return SerialisedStatfs("fstatfs", fd, buffer);
}

extern "C" __attribute__((visibility("default"))) int fstatfs64(int fd, struct statfs64* buffer) noexcept {
  // Shares the one mutex with fstatfs, so the two variants are serialised against each other too.
  return SerialisedStatfs("fstatfs64", fd, buffer);
}
