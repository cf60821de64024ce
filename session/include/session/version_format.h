// printf-style texts for version lines and labels.
#pragma once

#include <cstdint>
#include <string>

namespace session {

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// prefix + "major.minor " of a BCD word, each byte in hex ("V3.21 ").
std::string BcdText(const char* prefix, std::uint16_t bcd);
// prefix + "major.minor.patch" of a dotted version's three bytes + suffix.
std::string DottedText(const char* prefix, std::uint32_t dotted, const char* suffix = " ");

// The sign of b - a for two BCD versions: high bytes first, then low bytes,
// each as an unsigned number. -1, 0 or 1.
int CompareBcdVersions(std::uint16_t a, std::uint16_t b);

}  // namespace session
