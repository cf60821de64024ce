// A terminal on a serial line (a USB virtual COM port or the simulator's
// pseudo-terminal).
//
// Frame, both directions: STX (0x02), DAD, SAD, LEN (2 bytes, big-endian,
// count of DATA bytes), DATA, BCC (XOR of DAD through the last DATA byte).
#pragma once

#include <memory>
#include <string>

#include "link.h"

namespace ctapi {

inline constexpr std::uint8_t kSerialStart = 0x02;

// Opens the device in raw mode, exclusively; the system error when it cannot.
std::error_code OpenSerialLink(const std::string& devicePath, int timeoutMs, std::unique_ptr<Link>& link);

}  // namespace ctapi
