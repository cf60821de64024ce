// The dotted version in a terminal's product text ("V 3.5.1", "V.1.2.0"): the
// same reading the device library applies to product texts.
#pragma once

#include <cstdint>

namespace wizard {

// 0 and value (three-part: major << 16 | minor << 8 | patch, threePart 1;
// two-part: major << 8 | minor, threePart 0), or -1.
int ParseDottedVersion(const char* text, const char* prefix, std::uint32_t* value, std::uint32_t* threePart);

}  // namespace wizard
