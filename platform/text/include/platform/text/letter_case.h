// Letter case of the 8-bit texts the system compares without regard to case
// (device ids and interface paths, hardware ids, product names, file names,
// setting names): byte by byte, in the process's current locale.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace platform {

// The byte is widened as unsigned: a char above 0x7F is negative here, and
// the C functions take only EOF and unsigned char values.
inline char ToUpperChar(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
inline char ToLowerChar(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

inline std::string ToUpperText(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = ToUpperChar(c);
  return result;
}

inline std::string ToLowerText(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = ToLowerChar(c);
  return result;
}

}  // namespace platform
