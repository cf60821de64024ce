/*
 * Reads a dotted terminal's brand, model, mode and two three-part versions out of its upper-case
 * product name. ReadDottedName calls ParseDottedVersion once for each version marker.
 */
#include "session/dotted_name.h"

#include <cstring>

namespace session {

// Packs "a.b.c" after the prefix as a << 16 | b << 8 | c: "V 3.5.1" gives 0x030501 with *threePart
// 1, and "V 3.20" gives 0x0314 with 0. Each part has one to three digits and is at most 255. A
// lone number without a dot is rejected. value may be null.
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

bool ReadDottedName(const char* upperName, DottedName* name) {
  auto contains = [&](const char* word) { return std::strstr(upperName, word) != nullptr; };
  if (contains("NOVTM")) {
    name->partnerBrand = false;
  } else if (contains("DEZRV")) {
    name->partnerBrand = true;
  } else {
    return false;
  }
  if (contains("VOXA 53")) {
    name->deviceTypeCode = 530;
  } else if (contains("VOXA 52")) {
    name->deviceTypeCode = 520;
  } else {
    return false;
  }
  std::uint32_t a = 0, b = 0, aThree = 0, bThree = 0;
  // Both markers must carry three parts. An RTM name lists firmware then loader, a DFU name the
  // reverse. Fields set before a later failure stay set.
  if (ParseDottedVersion(upperName, "V ", &a, &aThree) != 0 || aThree != 1) return false;
  if (ParseDottedVersion(upperName, "V.", &b, &bThree) != 0 || bThree != 1) return false;
  name->dfuMode = false;
  if (contains("RTM")) {
    name->firmware = a;
    name->loader = b;
  } else if (contains("DFU")) {
    name->dfuMode = true;
    name->loader = a;
    name->firmware = b;
  } else {
    return false;
  }
  return true;
}

}  // namespace session
