// One opened terminal on a real device node: libusb drives the node the bus
// opened (no device discovery of its own), claiming only the DFU interface and
// only when a DFU class request needs it. The bus marks it gone when udev says
// the device left; then every transfer answers Gone and the removal events are
// set.
#pragma once

#include <libusb.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devices/usb_device_port.h"
#include "platform/sync/events.h"

namespace platform {

struct LibusbContextDeleter {
  void operator()(libusb_context* context) const { libusb_exit(context); }
};
using LibusbContext = std::unique_ptr<libusb_context, LibusbContextDeleter>;

// A libusb context that never scans the bus: devices come from our udev walk.
LibusbContext OpenLibusbContext();

// The outcome a libusb error stands for.
UsbOutcome OutcomeFromLibusb(int libusbError);

class LinuxUsbPort final : public UsbDevicePort {
 public:
  // Takes the open device node; 0 or a system error code in error.
  static std::unique_ptr<LinuxUsbPort> Wrap(libusb_context* context, int fd, std::string sysPath,
                                            std::uint32_t& error);
  ~LinuxUsbPort() override;
  LinuxUsbPort(const LinuxUsbPort&) = delete;
  LinuxUsbPort& operator=(const LinuxUsbPort&) = delete;

  const std::string& SysPath() const { return sysPath_; }
  // The device left the bus: later transfers answer Gone, registered events are set.
  void MarkGone();

  UsbTransfer Control(const UsbSetup& setup, const std::vector<std::uint8_t>& outData) override;
  UsbOutcome ResetPort() override;
  bool Present() override { return !gone_; }
  std::uint16_t DfuInterface() override { return dfuInterface_; }
  std::vector<std::uint8_t> DriverInformation() override;
  bool ServesTransferRequest(std::uint32_t code) override;
  std::uint32_t RegisterRemovalEvent(std::int32_t eventHandle) override;

 private:
  LinuxUsbPort(libusb_device_handle* handle, int fd, std::string sysPath);
  UsbOutcome ClaimDfuInterface();

  libusb_device_handle* handle_;
  int fd_;
  std::string sysPath_;
  std::uint16_t dfuInterface_ = 0;
  bool claimed_ = false;
  std::atomic<bool> gone_{false};
  std::mutex eventsMutex_;
  std::vector<EventHandle> removalEvents_;  // guarded by eventsMutex_
};

}  // namespace platform
