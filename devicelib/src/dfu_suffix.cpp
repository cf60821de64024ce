/*
 * Checks and writes the 16-byte DFU suffix, using a CRC table built at compile time.
 * CheckImageSuffix recomputes the CRC over all but the last four bytes and compares it with the
 * stored value before it reads the ids. BuildBackupSuffix continues a CRC state the caller has run
 * over the uploaded data. FindImageVersionWord picks the version word's offset from the image's
 * first byte.
 */
#include "dfu_suffix.h"

#include <array>

#include "platform/devices/driver_contract.h"
#include "platform/devices/error_codes.h"
#include "upgrade_errors.h"

namespace pxt {
namespace {

// Each entry is the CRC of one byte value, shifted through eight reflected steps.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) {
      c = (c & 1u) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    table[n] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

std::uint16_t ReadLe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t ReadLe32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void WriteLe16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

std::uint32_t Crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    // The low byte of the running CRC, xor the data byte, picks the entry; the rest of the CRC
    // moves down eight bits.
    crc = kCrcTable[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
  }
  return crc;
}

std::error_code CheckImageSuffix(const std::uint8_t* image, std::uint32_t size, ImageSuffix* suffix) {
  // This check comes first, so the tail pointer is never formed before the image start; size 16
  // passes, with an empty image.
  if (size < kDfuSuffixLength) return platform::SystemError(platform::ERROR_FILE_INVALID);
  const std::uint8_t* tail = image + size - kDfuSuffixLength;
  // The covered range is the image plus suffix bytes 0-11, so the stored CRC protects the ids read
  // below.
  if (Crc32Update(kCrcStart, image, size - 4) != ReadLe32(tail + 12)) return UpgradeError::Crc;
  suffix->idProduct = ReadLe16(tail + 2);
  suffix->idVendor = ReadLe16(tail + 4);
  suffix->imageLength = size - kDfuSuffixLength;
  if (suffix->idVendor != VOXA_USB_VENDOR_ID) return UpgradeError::Vendor;
  return {};
}

void BuildBackupSuffix(std::uint32_t dataCrc, std::uint16_t bcdDevice, std::uint16_t idProduct,
                       std::uint8_t out[kDfuSuffixLength]) {
  WriteLe16(out + 0, bcdDevice);
  WriteLe16(out + 2, idProduct);
  WriteLe16(out + 4, static_cast<std::uint16_t>(VOXA_USB_VENDOR_ID));
  WriteLe16(out + 6, kDfuSuffixBcdDfu);
  out[8] = 0x55;  // "UFD", the signature stored backwards
  out[9] = 0x46;
  out[10] = 0x44;
  out[11] = static_cast<std::uint8_t>(kDfuSuffixLength);
  // Continuing from the data's state makes the CRC span data and bytes 0-11, the same range
  // CheckImageSuffix recomputes, so a backup built here passes its check.
  const std::uint32_t crc = Crc32Update(dataCrc, out, 12);
  for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
}

bool FindImageVersionWord(const std::uint8_t* data, std::size_t length, std::uint16_t* version) {
  *version = 0;
  if (length == 0) return false;
  std::size_t offset = 0;
  switch (data[0] >> 4) {
    case 0: offset = 224; break;
    case 1: offset = 352; break;
    default: return false;
  }
  // First byte 0x1A gives format 1 and offset 352; the word needs at least 354 bytes, else version
  // stays 0 while the result is still true.
  if (length >= offset + 2) *version = ReadLe16(data + offset);
  return true;
}

}  // namespace pxt
