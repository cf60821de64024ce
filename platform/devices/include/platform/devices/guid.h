// GUID texts such as "{6A2711CE-E03C-4502-B5C7-8068A758E64F}" and the 16-byte
// binary form that device-change records carry: the first three groups as
// little-endian 32-, 16- and 16-bit numbers, the last eight bytes in order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

using GuidBytes = std::array<std::uint8_t, 16>;

// Accepts the braced form in any letter case; nothing else.
std::optional<GuidBytes> ParseGuid(std::string_view text);
// Braced, upper case.
std::string FormatGuid(const GuidBytes& guid);
// Same GUID text regardless of letter case.
bool SameGuidText(std::string_view a, std::string_view b);

}  // namespace platform
