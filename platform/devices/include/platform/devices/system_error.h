// A system error as the bus reports it: a std::error_code whose value is the
// Windows number (2 not found, 32 sharing violation, 1167 device not
// connected, ...; error_codes.h names them). It names no constant itself, so
// that the Windows bus can include it beside the system's own headers.
#pragma once

#include <cstdint>
#include <system_error>

namespace platform {

const std::error_category& SystemErrorCategory();

// A system error number as an error code; 0 is success, the empty code.
inline std::error_code SystemError(std::uint32_t number) {
  if (number == 0) return {};
  return {static_cast<int>(number), SystemErrorCategory()};
}

// The number a wire, a recording or the system's own interface carries for a
// bus result: 0 for success, a system error's number. A code of another
// category is no number of the system's and goes as a general failure (31).
std::uint32_t SystemErrorNumber(std::error_code error);

}  // namespace platform
