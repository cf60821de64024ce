// The 16-byte file suffix that USB DFU 1.1 appends to every firmware image, and
// its CRC-32. Images arrive with it; backups leave with one we write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <system_error>

namespace pxt {

inline constexpr std::uint32_t kDfuSuffixLength = 16;
inline constexpr std::uint32_t kCrcStart = 0xFFFFFFFFu;
inline constexpr std::uint16_t kDfuSuffixBcdDfu = 0x0110;

// Reflected CRC-32 of IEEE 802.3 (0xEDB88320), continued from crc. The suffix
// starts at kCrcStart and stores the value without the usual final inversion.
std::uint32_t Crc32Update(std::uint32_t crc, const std::uint8_t* data, std::size_t length);

struct ImageSuffix {
  std::uint16_t idProduct = 0;
  std::uint16_t idVendor = 0;
  std::uint32_t imageLength = 0;  // bytes before the suffix: what the terminal receives
};

// Checks an image as the transfer start takes it: system error 1006 when it is
// too short to carry a suffix, UpgradeError::Crc when dwCRC does not match,
// UpgradeError::Vendor for a vendor other than ours; no error, with the suffix
// fields, otherwise.
std::error_code CheckImageSuffix(const std::uint8_t* image, std::uint32_t size, ImageSuffix* suffix);

// Lays out the suffix of a backup whose data has CRC state dataCrc (Crc32Update
// from kCrcStart over all data bytes) and stores the finished CRC in its last
// four bytes.
void BuildBackupSuffix(std::uint32_t dataCrc, std::uint16_t bcdDevice, std::uint16_t idProduct,
                       std::uint8_t out[kDfuSuffixLength]);

// The firmware's version word inside an uploaded image: the image format sits in
// bits 4-7 of the first byte (0: word at offset 224, 1: at offset 352). False for
// any other format. An image too short to hold the word gives version 0.
bool FindImageVersionWord(const std::uint8_t* data, std::size_t length, std::uint16_t* version);

}  // namespace pxt
