// PXTUpgrade.ini: an optional file in the working directory that holds up to
// six file base names separated by '.'. The wizard reads it once at start.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace wizard {

inline constexpr const char* kConfigFileName = "PXTUpgrade.ini";
inline constexpr std::size_t kMaxConfiguredNames = 6;

// 7 slots: at most 6 names; the slot after the last name stays empty.
using ConfiguredNames = std::array<std::string, kMaxConfiguredNames + 1>;

// 0 and the text without control characters (0x00 to 0x1F); 1006 for no file
// name, size 0 or above 255 bytes; 13 when nothing could be read; otherwise the
// system error code of the failed open or read. text is written only on 0.
std::uint32_t ReadConfigFile(const char* fileName, std::string& text);

// The names of the text, lower-cased; empty runs between dots are skipped and
// names after the sixth are ignored. Returns how many names were found.
std::size_t ParseConfiguredNames(std::string text, ConfiguredNames& names);

}  // namespace wizard
