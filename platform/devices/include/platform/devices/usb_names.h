// How the system names a USB device: interface paths and hardware IDs in the
// Windows form the library parses, built from vendor id, product id and serial.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// \\?\usb#vid_0780&pid_1300#<instance>#{class guid}, lower case.
std::string UsbInterfacePath(std::uint16_t vendorId, std::uint16_t productId, std::string_view instance,
                             std::string_view classGuid);
// USB\VID_0780&PID_1300&REV_0320
std::string UsbHardwareId(std::uint16_t vendorId, std::uint16_t productId, std::uint16_t bcdDevice);
// The instance part the system makes up for a device without a serial number:
// derived from something stable about it (its port), and holding '&' so that
// it can never be taken for a serial number.
std::string GeneratedUsbInstance(std::string_view seed);

}  // namespace platform
