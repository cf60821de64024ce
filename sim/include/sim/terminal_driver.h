// The terminal's kernel driver, played in user space: one open handle of a
// simulated terminal that takes driver requests (codes of PXTDFUDriver.h).
// The scenario's driver faults come first; every other request is carried
// onto the terminal's USB side by the platform's driver request mapping, the
// same code the Linux bus runs over libusb, so the DFU 1.1 state rules exist
// once, in the terminal's USB-level code. The VirtualBus keeps one per open
// handle; tests drive a terminal through one directly.
//
// Not thread-safe, like the terminal it serves.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/devices/error_codes.h"
#include "platform/devices/usb_driver_requests.h"
#include "sim/terminal.h"
#include "sim/terminal_port.h"

namespace sim {

// Windows codes the simulated driver answers with.
inline constexpr std::uint32_t kErrorInvalidFunction = platform::ERROR_INVALID_FUNCTION;
inline constexpr std::uint32_t kErrorGenFailure = platform::ERROR_GEN_FAILURE;  // the request stalled on the USB
inline constexpr std::uint32_t kErrorInvalidParameter = platform::ERROR_INVALID_PARAMETER;
inline constexpr std::uint32_t kErrorNotConnected = platform::ERROR_DEVICE_NOT_CONNECTED;

struct DriverReply {
  std::uint32_t error = 0;            // 0 or a Windows system error code
  std::vector<std::uint8_t> output;   // the bytes the driver returned
};

class TerminalDriver {
 public:
  using RemovalRegistration = TerminalUsbPort::RemovalRegistration;

  // registration keeps the events of IOCTL_DFU_REGISTER_REMOVAL_EVENT; without
  // one they are accepted and forgotten.
  explicit TerminalDriver(Terminal& terminal, RemovalRegistration registration = {});
  TerminalDriver(const TerminalDriver&) = delete;
  TerminalDriver& operator=(const TerminalDriver&) = delete;

  // One driver request: 0 or a system error code; bytesReturned set in both cases.
  std::uint32_t IoControl(std::uint32_t code, const void* input, std::uint32_t inputLength, void* output,
                          std::uint32_t outputCapacity, std::uint32_t& bytesReturned);
  // The same with the bytes in and out as vectors.
  DriverReply Request(std::uint32_t code, const std::vector<std::uint8_t>& input = {},
                      std::uint32_t outputCapacity = 0);

 private:
  Terminal& terminal_;
  TerminalUsbPort port_;
  platform::UsbDriverState state_;
};

}  // namespace sim
