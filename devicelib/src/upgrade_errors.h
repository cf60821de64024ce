// The library's own failures as error codes, and the one place where an error
// code becomes the 32-bit number an export returns. Inside the library a
// failure is a std::error_code of UpgradeErrorCategory() (the 0xDF55xxxx
// space, by its low 16 bits) or of the system error category.
#pragma once

#include <cstdint>
#include <system_error>

#include "PXTDFUUpgrade.h"

namespace pxt {

enum class UpgradeError : std::uint16_t {
  Host = UPG_E_HOST & 0xFFFFu,
  Argument = UPG_E_ARGUMENT & 0xFFFFu,
  NoDevice = UPG_E_NO_DEVICE & 0xFFFFu,
  Vendor = UPG_E_VENDOR & 0xFFFFu,
  Connect = UPG_E_CONNECT & 0xFFFFu,
  Descriptor = UPG_E_DESCRIPTOR & 0xFFFFu,
  NoDownload = UPG_E_NO_DOWNLOAD & 0xFFFFu,
  NoUpload = UPG_E_NO_UPLOAD & 0xFFFFu,
  Removed = UPG_E_REMOVED & 0xFFFFu,
  Crc = UPG_E_CRC & 0xFFFFu,
  Busy = UPG_E_BUSY & 0xFFFFu,
  StopRefused = UPG_E_STOP_REFUSED & 0xFFFFu,
};

inline constexpr std::uint32_t kUpgradeErrorSpace = 0xDF550000u;

const std::error_category& UpgradeErrorCategory();
std::error_code make_error_code(UpgradeError error);

// 0, kUpgradeErrorSpace plus the library code, or the system error number.
std::uint32_t ExportedCode(std::error_code error);
// The other way, for a number one of the library's steps already gives.
std::error_code CodeOfExported(std::uint32_t number);

}  // namespace pxt

template <>
struct std::is_error_code_enum<pxt::UpgradeError> : std::true_type {};
