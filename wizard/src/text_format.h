// printf-style texts for the version lines and labels of a run.
#pragma once

#include <cstdint>
#include <string>

namespace wizard {

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// prefix + "major.minor " of a BCD word, each byte in hex ("V3.21 ").
std::string BcdText(const char* prefix, std::uint16_t bcd);
// prefix + "major.minor.patch" of a dotted version's three bytes + suffix.
std::string DottedText(const char* prefix, std::uint32_t dotted, const char* suffix = " ");

}  // namespace wizard
