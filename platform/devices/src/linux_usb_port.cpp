/*
 * Drives one terminal through libusb on a device node the bus already opened. Wrap turns the
 * descriptor into a libusb handle, the constructor finds the DFU interface once, and Control and
 * ResetPort run against that handle. The DFU interface is claimed on the first interface-directed
 * request and released on destruction only while the device is still present. A Gone result from a
 * transfer or reset, or a MarkGone call from the bus, sets the shared gone flag. After that,
 * transfers answer Gone, and every removal event registered before or after is set.
 */
#include "linux_usb_port.h"

#include <unistd.h>

#include <cstdio>

#include "platform/devices/driver_contract.h"
#include "platform/devices/error_codes.h"
#include "platform/devices/usb_descriptors.h"
#include "platform/devices/usb_driver_requests.h"
#include "platform/trace/trace.h"

namespace platform {
namespace {

// Longest wait for one control transfer; a terminal that has not answered by
// then will not.
constexpr unsigned kControlTimeoutMs = 5000;
// Our driver reports the first transfer variant and serves both.
constexpr std::uint8_t kDriverTransferVariant = 1;

// The DFU interface of the active configuration, from libusb's copy of the
// descriptors (no transfer).
std::uint16_t FindDfuInterface(libusb_device_handle* handle) {
  libusb_config_descriptor* config = nullptr;
  // Reads libusb's cached descriptors. If that fails, 0 is returned, so DfuInterface reports
  // interface 0.
  if (libusb_get_active_config_descriptor(libusb_get_device(handle), &config) != 0) return 0;
  std::uint16_t number = 0;
  for (int i = 0; i < config->bNumInterfaces; ++i) {
    const libusb_interface& interface = config->interface[i];
    // Only alternate setting 0 of each interface is examined, and an interface without one is
    // passed over.
    if (interface.num_altsetting < 1) continue;
    const libusb_interface_descriptor& alt = interface.altsetting[0];
    if (IsDfuInterface(alt.bInterfaceClass, alt.bInterfaceSubClass)) {
      number = alt.bInterfaceNumber;
      break;
    }
  }
  // Reached both after a match and after the whole loop, so the descriptor is freed on either
  // path.
  libusb_free_config_descriptor(config);
  return number;
}

}  // namespace

LibusbContext OpenLibusbContext() {
  // Set process-wide before libusb_init so the new context never enumerates devices itself.
  // Handles come only from libusb_wrap_sys_device.
  libusb_set_option(nullptr, LIBUSB_OPTION_NO_DEVICE_DISCOVERY);
  libusb_context* context = nullptr;
  if (libusb_init(&context) != 0) return nullptr;
  return LibusbContext(context);
}

UsbOutcome OutcomeFromLibusb(int libusbError) {
  switch (libusbError) {
    case LIBUSB_SUCCESS: return UsbOutcome::Done;
    case LIBUSB_ERROR_PIPE: return UsbOutcome::Stall;
    case LIBUSB_ERROR_TIMEOUT: return UsbOutcome::NoAnswer;
    case LIBUSB_ERROR_NO_DEVICE:
    // Both codes mean the device can no longer be reached. Control reacts to Gone by calling
    // MarkGone.
    case LIBUSB_ERROR_NOT_FOUND: return UsbOutcome::Gone;
    case LIBUSB_ERROR_BUSY: return UsbOutcome::Busy;
    case LIBUSB_ERROR_ACCESS: return UsbOutcome::AccessDenied;
    default: return UsbOutcome::Failed;
  }
}

std::unique_ptr<LinuxUsbPort> LinuxUsbPort::Wrap(libusb_context* context, int fd, std::string sysPath,
                                                 std::uint32_t& error) {
  libusb_device_handle* handle = nullptr;
  const int result = libusb_wrap_sys_device(context, static_cast<intptr_t>(fd), &handle);
  if (result != 0) {
    error = ErrorFromUsbOutcome(OutcomeFromLibusb(result));
    ::close(fd);
    return nullptr;
  }
  error = ERROR_SUCCESS;
  return std::unique_ptr<LinuxUsbPort>(new LinuxUsbPort(handle, fd, std::move(sysPath)));
}

LinuxUsbPort::LinuxUsbPort(libusb_device_handle* handle, int fd, std::string sysPath)
    : handle_(handle), fd_(fd), sysPath_(std::move(sysPath)) {
  dfuInterface_ = FindDfuInterface(handle_);
}

LinuxUsbPort::~LinuxUsbPort() {
  // Releasing the interface is skipped once gone_ is set, because the device has already left.
  if (claimed_ && !gone_) libusb_release_interface(handle_, dfuInterface_);
  libusb_close(handle_);  // a wrapped handle leaves the node to us
  ::close(fd_);
}

void LinuxUsbPort::MarkGone() {
  // gone_ is set before the lock is taken. RegisterRemovalEvent checks gone_ under the same lock,
  // so it either adds its event before the swap (and the event is set below) or sees gone_ and
  // sets the event itself.
  gone_ = true;
  std::vector<EventHandle> events;
  {
    std::lock_guard lock(eventsMutex_);
    events.swap(removalEvents_);
  }
  // The events are set after eventsMutex_ is released.
  for (EventHandle event : events) SetEvent(event);
}

// Only the DFU interface is claimed, and only when a class request needs it:
// a smart-card daemon may hold the reader interface of the same device.
UsbOutcome LinuxUsbPort::ClaimDfuInterface() {
  // claimed_ stays true until destruction, so later requests skip the claim.
  if (claimed_) return UsbOutcome::Done;
  const int result = libusb_claim_interface(handle_, dfuInterface_);
  if (result == LIBUSB_ERROR_BUSY) {
    std::fprintf(stderr,
                 "The terminal's firmware interface is in use by another program; close that program "
                 "(or stop the smart-card service) and try again.\n");
  }
  if (result != 0) return OutcomeFromLibusb(result);
  claimed_ = true;
  return UsbOutcome::Done;
}

UsbTransfer LinuxUsbPort::Control(const UsbSetup& setup, const std::vector<std::uint8_t>& outData) {
  if (gone_) return {UsbOutcome::Gone, {}};
  // Only requests whose recipient bits name an interface need the claim. Device- and
  // endpoint-directed requests go out unclaimed.
  const bool toInterface = (setup.requestType & USB_RECIP_MASK) == USB_RECIP_INTERFACE;
  if (toInterface) {
    const UsbOutcome claim = ClaimDfuInterface();
    if (claim != UsbOutcome::Done) return {claim, {}};
  }
  // For an IN request, a zeroed buffer of setup.length bytes receives the data. For an OUT
  // request, outData is copied and sent with setup.length as the length.
  std::vector<std::uint8_t> buffer = setup.IsIn() ? std::vector<std::uint8_t>(setup.length) : outData;
  const int result = libusb_control_transfer(handle_, setup.requestType, setup.request, setup.value, setup.index,
                                             buffer.data(), setup.length, kControlTimeoutMs);
  trace::UsbControl(setup.requestType, setup.request, setup.value, setup.index, setup.length, buffer.data(), result);
  if (result < 0) {
    const UsbOutcome outcome = OutcomeFromLibusb(result);
    if (outcome == UsbOutcome::Gone) MarkGone();
    return {outcome, {}};
  }
  if (!setup.IsIn()) return {UsbOutcome::Done, {}};
  // result is the byte count actually received, so a 64-byte request answered with 6 bytes returns
  // a 6-byte vector.
  buffer.resize(static_cast<std::size_t>(result));
  return {UsbOutcome::Done, std::move(buffer)};
}

UsbOutcome LinuxUsbPort::ResetPort() {
  if (gone_) return UsbOutcome::Gone;
  const int result = libusb_reset_device(handle_);
  // A terminal that re-enumerates (DFU mode after detach, the new firmware
  // after manifestation) is another device afterwards.
  if (result == LIBUSB_ERROR_NOT_FOUND || result == LIBUSB_ERROR_NO_DEVICE) {
    MarkGone();
    return UsbOutcome::Gone;
  }
  return OutcomeFromLibusb(result);
}

std::vector<std::uint8_t> LinuxUsbPort::DriverInformation() {
  // Nine fixed bytes, with kDriverTransferVariant at index 4.
  return {9, 1, 0, 0, kDriverTransferVariant, 0, 0, 0, 0};
}

bool LinuxUsbPort::ServesTransferRequest(std::uint32_t code) {
  // Both transfer variants are accepted, whatever DriverInformation reports.
  return code == IOCTL_DFU_TRANSFER || code == IOCTL_DFU_TRANSFER_EX;
}

std::uint32_t LinuxUsbPort::RegisterRemovalEvent(std::int32_t eventHandle) {
  {
    std::lock_guard lock(eventsMutex_);
    if (!gone_) {
      removalEvents_.push_back(eventHandle);
      return ERROR_SUCCESS;
    }
  }
  SetEvent(eventHandle);  // already gone: the waiter learns it at once
  return ERROR_SUCCESS;
}

}  // namespace platform
