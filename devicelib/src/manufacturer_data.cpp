// ParseManufacturerData: model code and versions from the GET STATUS text.
#include <cstring>

#include "terminal_commands.h"

namespace pxt {

namespace {

constexpr std::size_t kMaxTextLength = 129;
constexpr std::size_t kFirmwareOffset = 50;
constexpr std::size_t kNumberOffset = 68;
constexpr std::size_t kLoaderOffset = 73;
constexpr std::size_t kMobileEnd = 82;
constexpr std::size_t kStationaryEnd = 73;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Three fields of three characters; a non-digit counts 0. False when a field
// is above 255.
bool ReadTriple(const char* at, std::uint32_t* triple) {
  std::uint32_t value = 0;
  for (int field = 0; field < 3; ++field) {
    std::uint32_t number = 0;
    for (int i = 0; i < 3; ++i) {
      char c = at[field * 3 + i];
      number = number * 10 + (IsDigit(c) ? static_cast<std::uint32_t>(c - '0') : 0u);
    }
    if (number > 255) return false;
    value = (value << 8) | number;
  }
  *triple = value;
  return true;
}

}  // namespace

int ParseManufacturerData(const char* text, std::uint32_t* firmwareVersion, std::uint32_t* loaderVersion,
                          std::uint32_t* number, std::int32_t* deviceType) {
  if (text == nullptr || firmwareVersion == nullptr || loaderVersion == nullptr || number == nullptr ||
      deviceType == nullptr) {
    return -1;
  }
  // The text lives in a buffer of 130 bytes: never look for its end beyond that.
  std::size_t length = ::strnlen(text, kMaxTextLength + 1);
  if (text[0] != 'F' || length < 17 || length > kMaxTextLength) return -1;

  std::int32_t code = 0;
  std::size_t minimum = 0;
  if (text[10] == '5') {
    code = 500;
    minimum = kMobileEnd;
    if (IsDigit(text[11])) code = 500 + 10 * (text[11] - '0') + (text[4] == 'Z' ? 1 : 0);
  } else if (text[10] == '7') {
    code = 7000;
    minimum = kStationaryEnd;
  }
  if (static_cast<unsigned char>(text[17]) != 0xD7) return -2;
  bool stationary = code == 7000;
  // The version part must be there in full: no NUL up to its end.
  std::size_t versionEnd = stationary ? kStationaryEnd : kMobileEnd;
  if (length < minimum || length < versionEnd) return -1;

  std::uint32_t firmware = 0;
  std::uint32_t loader = 0;
  if (!ReadTriple(text + kFirmwareOffset, &firmware)) return -1;
  if (!stationary && !ReadTriple(text + kLoaderOffset, &loader)) return -1;
  std::uint32_t build = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    char c = text[kNumberOffset + i];
    if (!IsDigit(c)) return -1;
    build = build * 10 + static_cast<std::uint32_t>(c - '0');
  }
  *firmwareVersion = firmware;
  *loaderVersion = loader;
  *number = build;
  *deviceType = code;
  return 0;
}

}  // namespace pxt
