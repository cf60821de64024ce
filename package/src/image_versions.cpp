// Readers of the version fields inside firmware images. Every read is checked
// against the image's length: a short image is an unexpected format.
#include "package/image_versions.h"

#include <algorithm>
#include <cstring>

#include "little_endian.h"
#include "package/version_texts.h"

namespace {

// Byte offsets of a Ppu header's fields; the loader word lies lowest and the value list highest,
// which the single range check in ReadPpuHeader relies on.
struct PpuLayout {
  int32_t loader;
  int32_t firmware;
  int32_t buildNumber;
  int32_t valueList;
};
constexpr PpuLayout kPpuKind1{348, 352, 388, 392};
constexpr PpuLayout kPpuKind2{604, 608, 644, 648};
constexpr int32_t kMaxListValues = 8;

constexpr int32_t kOlderOffsetSelector0 = 224;
constexpr int32_t kOlderOffsetSelector1 = 352;
constexpr int32_t kSuffixSize = 16;
constexpr int32_t kNameUnits = 16;

// Offset of the older layout's firmware word; the loader word follows it.
int32_t OlderVersionOffset(uint32_t word) {
  return LayoutSelector(word) != 0 ? kOlderOffsetSelector1 : kOlderOffsetSelector0;
}

// True when length bytes from offset lie inside size bytes; comparing size - length with offset
// avoids an overflowing sum: size 356, offset 352, length 4 fits, while size 355 does not.
bool Fits(int32_t size, int32_t offset, int32_t length) { return offset >= 0 && size - length >= offset; }

uint32_t ReadOlderHeader(const unsigned char* data, int32_t size, uint32_t word, ImageHeader* header) {
  int32_t offset = OlderVersionOffset(word);
  if (!Fits(size, offset, 4)) return UPG_E_FORMAT;
  header->firmwareVersion = le::Read16(data + offset);
  header->loaderVersion = le::Read16(data + offset + 2);
  header->firmwareText = BcdVersionText(header->firmwareVersion);
  header->loaderText = BcdVersionText(header->loaderVersion);
  return 0;
}

uint32_t ReadPpuHeader(const unsigned char* data, int32_t size, uint32_t word, ImageHeader* header) {
  uint32_t kind = PpuHeaderKind(word);
  // Only header kinds 1 and 2 have a layout; any other kind is a format error.
  if (kind != 1 && kind != 2) return UPG_E_FORMAT;
  const PpuLayout& layout = kind == 1 ? kPpuKind1 : kPpuKind2;
  // One check covers every byte from the loader word up to the value list, so the fixed reads of
  // build number, firmware and loader below need none of their own.
  if (!Fits(size, layout.loader, layout.valueList - layout.loader)) return UPG_E_FORMAT;
  // The value list ends at its first zero or after eight values.
  uint32_t values[kMaxListValues + 1] = {};
  int32_t count = 0;
  for (; count < kMaxListValues; ++count) {
    int32_t at = layout.valueList + 4 * count;
    if (!Fits(size, at, 4)) return UPG_E_FORMAT;
    uint32_t value = le::Read32(data + at);
    if (value == 0) break;
    values[count] = value;
  }
  header->buildNumber = le::Read32(data + layout.buildNumber);
  header->firmwareVersion = le::Read32(data + layout.firmware);
  header->loaderVersion = le::Read32(data + layout.loader);
  header->firmwareText = DottedVersionText(header->firmwareVersion);
  header->loaderText = DottedVersionText(header->loaderVersion);
  std::memcpy(header->values, values, sizeof values);
  return 0;
}

// An empty range counts as not all digits, so a missing version part is rejected, not read as
// zero.
bool AllDigits(const char* begin, const char* end) {
  if (begin == end) return false;
  for (const char* p = begin; p != end; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// PartValue keeps only the low 16 bits of this sum, so a minor of 70000 becomes 4464.
uint32_t DecimalValue(const char* begin, const char* end) {
  uint32_t value = 0;
  for (const char* p = begin; p != end; ++p) value = value * 10 + static_cast<uint32_t>(*p - '0');
  return value;
}

// Version parts are kept as 16-bit numbers.
uint16_t PartValue(const char* begin, const char* end) { return static_cast<uint16_t>(DecimalValue(begin, end)); }

}  // namespace

// The first four bytes, read little-endian, hold the word that chooses the header layout for
// ReadImageHeader.
uint32_t ReadHeaderWord(const unsigned char* data, int32_t size, uint32_t* word) {
  if (data == nullptr || word == nullptr) return UPG_E_GENERIC;
  if (size < 4) return UPG_E_FORMAT;
  *word = le::Read32(data);
  return 0;
}

uint32_t ReadImageHeader(const unsigned char* data, int32_t size, uint32_t word, ImageHeader* header) {
  if (data == nullptr || header == nullptr) return UPG_E_GENERIC;
  // A word with a Ppu header takes ReadPpuHeader, any other the older layout's two 16-bit words in
  // ReadOlderHeader.
  return HasPpuHeader(word) ? ReadPpuHeader(data, size, word, header) : ReadOlderHeader(data, size, word, header);
}

uint32_t ReadImageVersions(const PackageEntry* entry, uint16_t* firmwareBcd, uint16_t* loaderBcd,
                           uint16_t* productId, uint16_t* name) {
  if (entry == nullptr || entry->data == nullptr || entry->size <= kSuffixSize) return IMAGE_E_FILE_INVALID;
  const unsigned char* data = entry->data;
  const int32_t size = entry->size;
  // The last sixteen bytes form a suffix: its first two bytes hold the firmware BCD and the next
  // two the product id, which is stored even when the BCD check then fails.
  uint16_t bcdDevice = le::Read16(data + size - 16);
  if (productId != nullptr) *productId = le::Read16(data + size - 14);
  if (!IsBcd(bcdDevice)) return IMAGE_E_INVALID_DATA;
  if (firmwareBcd != nullptr) *firmwareBcd = bcdDevice;

  uint32_t selector = LayoutSelector(le::Read32(data));  // size > 16, so the word is there
  // The loader word sits two bytes after the older layout's firmware word; a selector other than 0
  // or 1 leaves the loader at 0 and the name untouched.
  int32_t offset = selector == 0 ? kOlderOffsetSelector0 + 2 : selector == 1 ? kOlderOffsetSelector1 + 2 : -1;
  uint16_t loader = 0;
  if (offset >= 0 && size > offset + kSuffixSize) {
    uint16_t word = le::Read16(data + offset);
    loader = IsBcd(word) ? word : 0;
  }
  // The name starts right after the loader word and is read only when at least four bytes remain
  // there.
  if (name != nullptr && offset >= 0 && size - (offset + 2) >= 4) {
    std::memset(name, 0, kNameUnits * sizeof(uint16_t));
    int32_t at = offset + 2;
    int32_t units = 0;
    while (units < kNameUnits && size - at >= 2) {
      uint16_t unit = le::Read16(data + at);
      name[units++] = unit;
      at += 2;
      if (unit == 0) break;
    }
    // Ends the name with a zero when sixteen units were read without one, so the stored name
    // always holds a terminating unit.
    if (units > 0 && name[units - 1] != 0) name[units - 1] = 0;
  }
  if (loaderBcd != nullptr) *loaderBcd = loader;
  return 0;
}

// Only the low four nibbles are checked: 0x0109 is BCD, 0x010A is not because its lowest nibble is
// above 9; bits above the sixteenth are ignored.
bool IsBcd(uint32_t value) {
  for (int shift = 0; shift < 16; shift += 4)
    if (((value >> shift) & 0xFu) > 9) return false;
  return true;
}

// Reads at most eleven characters. Example: "2.10.3" gives 2, 10 and 3; "2..3" leaves minor at its
// default and gives patch 3; "2.x" keeps only the major; text with no dot keeps every part at its
// default.
VersionTriple ParseVersionText(const char* text) {
  VersionTriple triple;
  if (text == nullptr) return triple;
  const char* end = text + strnlen(text, 11);
  const char* firstDot = std::find(text, end, '.');
  if (firstDot == end) return triple;
  // Only the first three characters before the first dot form the major, so "1234.5" gives major
  // 123 and minor 5.
  const char* majorEnd = firstDot - text > 3 ? text + 3 : firstDot;
  if (!AllDigits(text, majorEnd)) return triple;
  triple.major = PartValue(text, majorEnd);

  const char* rest = firstDot + 1;
  const char* secondDot = std::find(rest, end, '.');
  if (secondDot == end) {
    if (AllDigits(rest, end)) triple.minor = PartValue(rest, end);
    return triple;
  }
  if (rest != secondDot) {
    if (!AllDigits(rest, secondDot)) return triple;
    triple.minor = PartValue(rest, secondDot);
  }
  if (AllDigits(secondDot + 1, end)) triple.patch = PartValue(secondDot + 1, end);
  return triple;
}

// Returns -1 on a missing argument, a text not starting with 'F' or a length outside 17 to 129,
// and -2 when the byte at index 17 is not 0xD7.
int32_t ReadBuildNumber(const char* text, uint32_t* number) {
  if (text == nullptr || number == nullptr) return -1;
  std::size_t length = strnlen(text, 130);
  if (text[0] != 'F' || length < 17 || length > 129) return -1;
  if (static_cast<unsigned char>(text[17]) != 0xD7) return -2;
  // The number is the five digits at indexes 68 to 72: "00123" there gives 123.
  if (length < 73 || !AllDigits(text + 68, text + 73)) return -1;
  *number = DecimalValue(text + 68, text + 73);
  return 0;
}
