// A USB device as the terminal's driver reaches it: control transfers on the
// default pipe, a reset of its port, presence, and the few things a driver
// keeps about its device. Behind it sit libusb on a real device node or the
// simulator's terminal model; the driver requests are mapped onto it in one
// place (usb_driver_requests.h).
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

// USB standard and DFU 1.1 class request values.
inline constexpr std::uint8_t USB_DIR_IN = 0x80;
inline constexpr std::uint8_t USB_TYPE_CLASS = 0x20;
inline constexpr std::uint8_t USB_TYPE_MASK = 0x60;
inline constexpr std::uint8_t USB_RECIP_INTERFACE = 0x01;
inline constexpr std::uint8_t USB_RECIP_MASK = 0x1F;
inline constexpr std::uint8_t USB_REQ_GET_DESCRIPTOR = 0x06;
inline constexpr std::uint8_t USB_DT_DEVICE = 0x01;
inline constexpr std::uint8_t USB_DT_CONFIG = 0x02;
inline constexpr std::uint8_t USB_DT_STRING = 0x03;
inline constexpr std::uint8_t USB_DT_INTERFACE = 0x04;
inline constexpr std::uint8_t USB_DT_DFU_FUNCTIONAL = 0x21;
inline constexpr std::uint8_t DFU_REQ_DETACH = 0;
inline constexpr std::uint8_t DFU_REQ_DNLOAD = 1;
inline constexpr std::uint8_t DFU_REQ_UPLOAD = 2;
inline constexpr std::uint8_t DFU_REQ_GETSTATUS = 3;
inline constexpr std::uint8_t DFU_REQ_CLRSTATUS = 4;
inline constexpr std::uint8_t DFU_REQ_GETSTATE = 5;
inline constexpr std::uint8_t DFU_REQ_ABORT = 6;
// Class, interface: host to device, device to host.
inline constexpr std::uint8_t DFU_REQUEST_OUT = USB_TYPE_CLASS | USB_RECIP_INTERFACE;
inline constexpr std::uint8_t DFU_REQUEST_IN = USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE;
// The language id the driver asks strings in.
inline constexpr std::uint16_t USB_LANGID_EN_US = 0x0409;

struct UsbSetup {
  std::uint8_t requestType = 0;  // bmRequestType
  std::uint8_t request = 0;      // bRequest
  std::uint16_t value = 0;       // wValue
  std::uint16_t index = 0;       // wIndex
  std::uint16_t length = 0;      // wLength
  bool IsIn() const { return (requestType & USB_DIR_IN) != 0; }
};

// How a transfer ended. Only the driver request mapping turns these into the
// system's error codes.
enum class UsbOutcome {
  Done,          // completed; an IN data stage may be shorter than wLength
  Stall,         // the device stalled the request
  NoAnswer,      // the device never completed it
  Gone,          // the device left the bus (or re-enumerated)
  Busy,          // another program holds the interface
  AccessDenied,  // the device node may not be used by this user
  Failed,        // anything else the host side reported
};

struct UsbTransfer {
  UsbOutcome outcome = UsbOutcome::Done;
  std::vector<std::uint8_t> data;  // the IN data stage
};

class UsbDevicePort {
 public:
  virtual ~UsbDevicePort() = default;

  // One control transfer. outData is the OUT data stage (its size is wLength);
  // for an IN request it is empty and the answer comes back in data.
  virtual UsbTransfer Control(const UsbSetup& setup, const std::vector<std::uint8_t>& outData) = 0;
  // Resets the device's port. A device that re-enumerates during the reset
  // comes back Gone or Done; both mean the reset happened.
  virtual UsbOutcome ResetPort() = 0;
  virtual bool Present() = 0;
  // Number of the DFU interface in the active configuration (wIndex of the
  // class requests).
  virtual std::uint16_t DfuInterface() = 0;
  // The driver's information block (9 bytes; byte 4 names the transfer variant).
  virtual std::vector<std::uint8_t> DriverInformation() = 0;
  // Whether the driver serves this transfer request (IOCTL_DFU_TRANSFER or _EX).
  virtual bool ServesTransferRequest(std::uint32_t code) = 0;
  // Keeps the caller's event handle to set when the device leaves the bus.
  // 0 or a system error code.
  virtual std::uint32_t RegisterRemovalEvent(std::int32_t eventHandle) = 0;
  // Names the driver request the following transfers serve, so that a device
  // that records requests can tag them.
  virtual void BeginDriverRequest(std::uint32_t /*code*/) {}
};

}  // namespace platform
