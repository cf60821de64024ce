// ParseDottedVersion and ParseBcdVersion: versions inside product texts.
#include <array>
#include <cstring>

#include "terminal_commands.h"

namespace pxt {

namespace {

bool IsDigit(unsigned c) { return c >= '0' && c <= '9'; }

}  // namespace

int ParseDottedVersion(const char* text, const char* prefix, std::uint32_t* value, std::uint32_t* threePart) {
  if (text == nullptr || prefix == nullptr || value == nullptr || threePart == nullptr) return -1;
  const char* found = std::strstr(text, prefix);
  if (found == nullptr) return -1;
  const char* at = found + std::strlen(prefix);
  if (::strnlen(at, 3) < 3) return -1;

  int state = 0;  // 0: in the first number, 1: the second, 2: the third
  std::uint32_t accumulator = 0;
  std::uint32_t number = 0;
  int digits = 0;
  // The text's NUL counts as any other character, so the loop ends there at the latest.
  for (;; ++at) {
    unsigned char c = static_cast<unsigned char>(*at);
    if (IsDigit(c)) {
      if (++digits > 3) return -1;
      number = number * 10 + (c - '0');
      continue;
    }
    if (digits == 0 || number > 255) return -1;
    accumulator += number;
    if (c == '.' && state < 2) {
      accumulator <<= 8;
      ++state;
      number = 0;
      digits = 0;
      continue;
    }
    if (state == 0) return -1;
    *value = accumulator;
    *threePart = state == 2 ? 1u : 0u;
    return 0;
  }
}

std::uint16_t ParseBcdVersion(const std::uint8_t* descriptor, std::uint32_t receivedLength) {
  constexpr std::uint16_t kNone = 0xFFFF;
  constexpr std::size_t kUnits = 127;
  if (descriptor == nullptr || receivedLength < 2) return kNone;
  // bLength below 2 holds no text; one beyond the received bytes is cut to them.
  std::uint32_t length = descriptor[0] < 2 ? 2u : descriptor[0];
  if (length > receivedLength) length = receivedLength;
  std::size_t units = (length - 2) / 2;
  if (units > kUnits) units = kUnits;

  // Three zero units of slack behind the text: the reads below look ahead.
  std::array<unsigned, kUnits + 3> text{};
  for (std::size_t i = 0; i < units; ++i) {
    unsigned unit = descriptor[2 + 2 * i] | (unsigned{descriptor[3 + 2 * i]} << 8);
    text[i] = (unit >= 'a' && unit <= 'z') ? unit - ('a' - 'A') : unit;
  }
  std::size_t at = 0;
  while (at + 1 < units && !(text[at] == 'V' && text[at + 1] == '.')) ++at;
  if (at + 1 >= units) return kNone;
  at += 2;

  unsigned result = 0;
  if (IsDigit(text[at])) {
    result = (text[at] - '0') * 0x100 + (text[at + 1] & 0xF) * 0x10;
    at += 2;
  }
  if (text[at] != '.') return kNone;
  if (!IsDigit(text[at + 1])) return static_cast<std::uint16_t>(result);
  result = (result + (text[at + 1] - '0')) * 16 + (text[at + 2] & 0xF);
  return static_cast<std::uint16_t>(result);
}

}  // namespace pxt
