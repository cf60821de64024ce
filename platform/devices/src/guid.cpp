/*
 * Converts between braced GUID text and its 16 bytes, and compares GUID text without regard to
 * case. Parsing checks the whole shape before reading any digit.
 */
#include "platform/devices/guid.h"

#include <cstddef>

namespace platform {
namespace {

constexpr std::size_t kGuidTextLength = 38;  // {8-4-4-4-12}
// In kByteAt, bytes 0 to 3 read the first group from its end, and bytes 4 to 7 read the next two
// groups the same way. Bytes 8 to 15 follow text order. So "{01234567-89AB-..." gives byte 0 =
// 0x67 and byte 4 = 0xAB.
constexpr std::array<std::size_t, 4> kDashes{9, 14, 19, 24};
// Text position of each binary byte's two hex digits.
constexpr std::array<std::size_t, 16> kByteAt{7, 5, 3, 1, 12, 10, 17, 15, 20, 22, 25, 27, 29, 31, 33, 35};

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsDashPosition(std::size_t i) {
  for (std::size_t dash : kDashes) {
    if (i == dash) return true;
  }
  return false;
}

}  // namespace

std::optional<GuidBytes> ParseGuid(std::string_view text) {
  if (text.size() != kGuidTextLength || text.front() != '{' || text.back() != '}') return std::nullopt;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    bool dash = IsDashPosition(i);
    // Each inner position must be a dash exactly where kDashes puts one and a hex digit everywhere
    // else, so the decoding loop below never meets HexValue's -1.
    if (dash != (text[i] == '-')) return std::nullopt;
    if (!dash && HexValue(text[i]) < 0) return std::nullopt;
  }
  GuidBytes guid{};
  for (std::size_t b = 0; b < guid.size(); ++b) {
    guid[b] = static_cast<std::uint8_t>(HexValue(text[kByteAt[b]]) * 16 + HexValue(text[kByteAt[b] + 1]));
  }
  return guid;
}

std::string FormatGuid(const GuidBytes& guid) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // The text starts as all dashes, so once the digits are written only the four dash positions
  // keep them; digits come out upper case.
  std::string text(kGuidTextLength, '-');
  text.front() = '{';
  text.back() = '}';
  for (std::size_t b = 0; b < guid.size(); ++b) {
    text[kByteAt[b]] = kDigits[guid[b] >> 4];
    text[kByteAt[b] + 1] = kDigits[guid[b] & 0x0F];
  }
  return text;
}

bool SameGuidText(std::string_view a, std::string_view b) {
  // Compares characters only, without checking that either text is a GUID; texts of different
  // lengths are never the same.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

}  // namespace platform
