/*
 * Turns version numbers into text through a printf helper with a 512-byte buffer, and orders two
 * BCD versions by their high byte, then their low byte.
 */
#include "session/version_format.h"

#include <cstdarg>
#include <cstdio>

namespace session {

std::string Printf(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return length < 0 ? std::string() : std::string(buffer);
}

std::string BcdText(const char* prefix, std::uint16_t bcd) {
  // 0x0305 with prefix "V " gives "V 3.05 ", trailing space included.
  return Printf("%s%x.%.2x ", prefix, static_cast<unsigned>(bcd >> 8), static_cast<unsigned>(bcd & 0xFF));
}

std::string DottedText(const char* prefix, std::uint32_t dotted, const char* suffix) {
  return Printf("%s%u.%u.%u%s", prefix, (dotted >> 16) & 0xFFu, (dotted >> 8) & 0xFFu, dotted & 0xFFu, suffix);
}

// Positive means b is the newer: a 0x0210 and b 0x0301 give 1, swapped they give -1, and equal
// versions give 0.
int CompareBcdVersions(std::uint16_t a, std::uint16_t b) {
  const unsigned aHigh = a >> 8, bHigh = b >> 8, aLow = a & 0xFFu, bLow = b & 0xFFu;
  if (aHigh != bHigh) return bHigh > aHigh ? 1 : -1;
  if (aLow != bLow) return bLow > aLow ? 1 : -1;
  return 0;
}

}  // namespace session
