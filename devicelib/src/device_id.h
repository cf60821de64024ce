// The device id by which every export names a terminal: its USB serial number,
// compared on 16 characters without regard to letter case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/text/letter_case.h"

namespace pxt {

inline constexpr std::size_t kDeviceIdLength = 16;

// 16 id bytes, upper-cased, zero-filled behind the caller's text, NUL at the end.
struct DeviceIdKey {
  char text[kDeviceIdLength + 1] = {};
};

// The check every export makes first: no error, or UpgradeError::Argument for a
// null id or a length above 16. The length is only range-checked: the copy takes 16 bytes,
// stopping early at a NUL so a short C string is never read past its end.
std::error_code NormaliseDeviceId(const char* deviceId, std::uint32_t deviceIdLength, DeviceIdKey& key);

// The key of an id that an export already normalised (internal callers).
DeviceIdKey KeyOfNormalisedId(const char* deviceId);

// Byte-wise case changes in the current locale; device texts are 8-bit.
using platform::ToLowerText;
using platform::ToUpperText;

}  // namespace pxt
