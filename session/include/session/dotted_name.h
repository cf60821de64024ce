// The dotted version in a terminal's product text ("V 3.5.1", "V.1.2.0"): the
// same reading the device library applies to product texts.
#pragma once

#include <cstdint>

namespace session {

// 0 and value (three-part: major << 16 | minor << 8 | patch, threePart 1;
// two-part: major << 8 | minor, threePart 0), or -1.
int ParseDottedVersion(const char* text, const char* prefix, std::uint32_t* value, std::uint32_t* threePart);

// What a dotted-version terminal's product name (upper-cased, holding "V ")
// tells: maker, model, mode word and its two three-part versions.
struct DottedName {
  bool partnerBrand = false;
  std::int32_t deviceTypeCode = 0;  // 530 or 520
  bool dfuMode = false;             // "DFU": the versions are swapped
  std::uint32_t firmware = 0;
  std::uint32_t loader = 0;
};

// False when the maker, the model, either version (three-part) or the mode
// word is missing; only what was read up to then is written to name.
bool ReadDottedName(const char* upperName, DottedName* name);

}  // namespace session
