/*
 * Builds synthetic firmware images. MakeTestImage fills bodySize bytes with a pattern, writes the
 * header word at offset 0 and the versions at offsets that depend on the layout. It then
 * optionally appends a 16-byte DFU suffix whose last four bytes are the CRC of everything before
 * them. Put16 and Put32 write little-endian and grow the image when an offset lies past its end,
 * so even a small bodySize gets every field.
 */
#include "ppu/test_image.h"

#include <array>

namespace ppu {
namespace {

struct Offsets {
  std::size_t loader;
  std::size_t firmware;
  std::size_t buildNumber;
  std::size_t valueList;
};
// The kind 2 offsets are those of kind 1 moved 256 bytes further.
constexpr Offsets kKind1{348, 352, 388, 392};
constexpr Offsets kKind2{604, 608, 644, 648};

void Put16(Bytes* image, std::size_t at, uint32_t value) {
  // Grows the image as needed. Put16 at 1023 on a 1024-byte image makes it 1025 bytes long.
  if (at + 2 > image->size()) image->resize(at + 2);
  (*image)[at] = static_cast<unsigned char>(value);
  (*image)[at + 1] = static_cast<unsigned char>(value >> 8);
}

void Put32(Bytes* image, std::size_t at, uint32_t value) {
  Put16(image, at, value & 0xFFFFu);
  Put16(image, at + 2, value >> 16);
}

// Used only when the spec has no headerWord of its own.
uint32_t DefaultHeaderWord(ImageLayout layout) {
  switch (layout) {
    case ImageLayout::PpuKind1: return 0x00010100u;
    case ImageLayout::PpuKind2: return 0x00010200u;
    case ImageLayout::Older0: return 0x00000000u;
    case ImageLayout::Older1: return 0x00000010u;
  }
  return 0;
}

const std::array<uint32_t, 256>& CrcTable() {
  // Built once, on the first call, and shared by every later one.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

}  // namespace

uint32_t DottedVersion(unsigned major, unsigned minor, unsigned patch) {
  return ((major & 0xFFu) << 16) | ((minor & 0xFFu) << 8) | (patch & 0xFFu);
}

uint32_t DfuCrc32(const unsigned char* data, std::size_t size, uint32_t crc) {
  const auto& table = CrcTable();
  // No final inversion is applied, so the caller gets the register as it stands.
  for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
  return crc;
}

void AppendDfuSuffix(Bytes* image, uint16_t bcdDevice, uint16_t productId, uint16_t vendorId) {
  std::size_t at = image->size();
  // The suffix starts at the current end. Twelve bytes are written here, then four bytes of CRC,
  // matching the bLength of 16.
  Put16(image, at, bcdDevice);
  Put16(image, at + 2, productId);
  Put16(image, at + 4, vendorId);
  Put16(image, at + 6, 0x0110);  // bcdDFU
  image->push_back('U');
  image->push_back('F');
  image->push_back('D');
  image->push_back(16);  // bLength
  // The CRC covers the whole image, including the first twelve suffix bytes.
  Put32(image, image->size(), DfuCrc32(image->data(), image->size()));
}

Bytes MakeTestImage(const ImageSpec& params) {
  Bytes image(params.bodySize);
  // The pattern starts 3, 10, 17 and so on, so the areas left unwritten are not zero.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<unsigned char>((i * 7 + 3) & 0xFF);
  Put32(&image, 0, params.headerWord.value_or(DefaultHeaderWord(params.layout)));
  if (params.layout == ImageLayout::PpuKind1 || params.layout == ImageLayout::PpuKind2) {
    const Offsets& at = params.layout == ImageLayout::PpuKind1 ? kKind1 : kKind2;
    Put32(&image, at.loader, params.loaderVersion);
    Put32(&image, at.firmware, params.firmwareVersion);
    Put32(&image, at.buildNumber, params.buildNumber);
    // All eight value slots are written, with zeros after the given values. Values beyond the
    // eighth are ignored.
    for (std::size_t i = 0; i < 8; ++i) Put32(&image, at.valueList + 4 * i, i < params.values.size() ? params.values[i] : 0);
  } else {
    // The older layouts write 16-bit versions, keeping only the low half, and 16 name units,
    // zero-filled after the name.
    std::size_t at = params.layout == ImageLayout::Older0 ? 224 : 352;
    Put16(&image, at, params.firmwareVersion);
    Put16(&image, at + 2, params.loaderVersion);
    for (std::size_t i = 0; i < 16; ++i) Put16(&image, at + 4 + 2 * i, i < params.name.size() ? params.name[i] : 0);
  }
  // Without the suffix the image ends at bodySize, or later if a header field extended it.
  if (params.withSuffix) AppendDfuSuffix(&image, params.bcdDevice, params.productId, params.vendorId);
  return image;
}

}  // namespace ppu
