// The terminal's driver requests (driver_contract.h) carried out as USB control
// transfers, port resets and removal registrations on a UsbDevicePort. This is
// the one place where a driver request becomes USB traffic and where a USB
// outcome becomes a system error code; every backend that plays the driver
// goes through it.
#pragma once

#include <cstdint>

#include "platform/devices/usb_device_port.h"

namespace platform {

// What the driver keeps per open handle between requests.
struct UsbDriverState {
  std::uint16_t blockNumber = 0;  // wValue of the next DNLOAD or UPLOAD
};

// The status-word form of DFU_DETACH: a class request with a 2-byte IN data
// stage carrying SW1 SW2. A device that stalls it gets the plain form.
inline constexpr std::uint16_t DFU_DETACH_STATUS_WORD_LENGTH = 2;

// One driver request: 0 or a system error code; bytesReturned set in both cases.
std::uint32_t CarryDriverRequest(UsbDevicePort& port, UsbDriverState& state, std::uint32_t code,
                                 const void* input, std::uint32_t inputLength, void* output,
                                 std::uint32_t outputCapacity, std::uint32_t& bytesReturned);

// The system error code for a USB outcome (0 for Done).
std::uint32_t ErrorFromUsbOutcome(UsbOutcome outcome);

}  // namespace platform
