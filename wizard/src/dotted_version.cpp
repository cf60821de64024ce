/*
 * Reads a dotted version that follows a prefix in a text, with up to three parts of at most three
 * digits and at most 255 each, and packs the parts eight bits apart.
 */
#include "dotted_version.h"

#include <cstring>

namespace wizard {

int ParseDottedVersion(const char* text, const char* prefix, std::uint32_t* value, std::uint32_t* threePart) {
  if (text == nullptr || prefix == nullptr || threePart == nullptr) return -1;
  const char* found = std::strstr(text, prefix);
  if (found == nullptr) return -1;
  const char* p = found + std::strlen(prefix);
  if (std::strlen(p) < 3) return -1;

  int state = 0;
  std::uint32_t accumulator = 0;
  std::uint32_t number = 0;
  int digits = 0;
  for (;; ++p) {
    const char ch = *p;
    if (ch >= '0' && ch <= '9') {
      if (++digits > 3) return -1;
      number = number * 10 + static_cast<std::uint32_t>(ch - '0');
      continue;
    }
    if (digits == 0 || number > 255) return -1;
    if (ch == '.') {
      if (state == 2) break;  // a fourth part is not read
      // For "V1.2.3" with prefix "V", the accumulator is 0x100 after the 1 and 0x10200 after the
      // 2, and the final 3 gives 0x10203 with threePart 1; "1.2" gives 0x102 with threePart 0.
      accumulator = (accumulator + number) << 8;
      ++state;
      number = 0;
      digits = 0;
      continue;
    }
    if (state == 0) return -1;
    break;
  }
  accumulator += number;
  // Three parts were read in state 2: accumulator is first << 16 | second << 8 | third.
  if (value) *value = accumulator;
  *threePart = state == 2 ? 1u : 0u;
  return 0;
}

}  // namespace wizard
