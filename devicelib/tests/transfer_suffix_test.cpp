/*
 * Tests the DFU suffix helpers: the running CRC, the check of an image's 16-byte suffix, the
 * builder of a backup's suffix and the lookup of a version word. ImageWithSuffix makes the images.
 * It fills a payload with a byte pattern, appends twelve little-endian fields and then appends a
 * CRC that ReferenceCrc computes independently. The library's results are checked against that.
 * The table tests pin down which error wins when an image fails in more than one way.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dfu_suffix.h"
#include "platform/devices/error_codes.h"
#include "reference_crc.h"
#include "upgrade_errors.h"

namespace pxt {
namespace {

using test::ReferenceCrc;

std::vector<std::uint8_t> ImageWithSuffix(std::size_t payload, std::uint16_t vendor, std::uint16_t product) {
  std::vector<std::uint8_t> image(payload);
  for (std::size_t i = 0; i < payload; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const std::uint8_t fields[12] = {0x34, 0x12, static_cast<std::uint8_t>(product), static_cast<std::uint8_t>(product >> 8),
                                   static_cast<std::uint8_t>(vendor), static_cast<std::uint8_t>(vendor >> 8),
                                   0x10, 0x01, 0x55, 0x46, 0x44, 16};
  image.insert(image.end(), fields, fields + 12);
  // The CRC covers the payload and all twelve fields, so corrupting any byte before it should fail
  // the check.
  const std::uint32_t crc = ReferenceCrc(image, image.size());
  // Stored low byte first, giving 12 + 4 = 16 suffix bytes.
  for (int i = 0; i < 4; ++i) image.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  return image;
}

TEST(TransferSuffix, CrcMatchesTheDfuSuffixVariantOfIeee8023) {
  const std::string text = "123456789";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // The usual check value 0xCBF43926 before its final inversion.
  EXPECT_EQ(Crc32Update(kCrcStart, bytes, text.size()), ~0xCBF43926u);
  // Continuing in pieces gives the same value as one pass.
  EXPECT_EQ(Crc32Update(Crc32Update(kCrcStart, bytes, 4), bytes + 4, 5), ~0xCBF43926u);
}

struct SuffixCase {
  const char* name;
  std::size_t payload;
  std::uint16_t vendor;
  int corruptAt;  // index of a byte to flip after the suffix was built, -1 none
  std::error_code expected;
};

TEST(TransferSuffix, ImageChecksInTheOrderTheStartNeeds) {
  const SuffixCase cases[] = {
      {"valid", 1000, 0x0780, -1, {}},
      {"suffix only", 0, 0x0780, -1, {}},
      {"payload corrupted", 1000, 0x0780, 10, UpgradeError::Crc},
      {"suffix field corrupted", 1000, 0x0780, 1000, UpgradeError::Crc},
      {"foreign vendor", 100, 0x0781, -1, UpgradeError::Vendor},
      {"foreign vendor and bad crc", 100, 0x0781, 0, UpgradeError::Crc},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = ImageWithSuffix(c.payload, c.vendor, 0x1301);
    // XOR with 0x40 flips one bit. For a 1000-byte payload, index 1000 is the first suffix field.
    if (c.corruptAt >= 0) image[static_cast<std::size_t>(c.corruptAt)] ^= 0x40;
    ImageSuffix suffix;
    EXPECT_EQ(CheckImageSuffix(image.data(), static_cast<std::uint32_t>(image.size()), &suffix), c.expected);
    // The parsed suffix is only checked when the image passed.
    if (!c.expected) {
      EXPECT_EQ(suffix.idProduct, 0x1301);
      EXPECT_EQ(suffix.imageLength, c.payload);
    }
  }
}

TEST(TransferSuffix, ImagesTooShortForASuffixAreInvalidFiles) {
  const auto image = ImageWithSuffix(0, 0x0780, 0x1301);
  ImageSuffix suffix;
  // Every size from 0 to 15 is too short to hold the 16-byte suffix.
  for (std::uint32_t size = 0; size < 16; ++size) {
    EXPECT_EQ(CheckImageSuffix(image.data(), size, &suffix), platform::SystemError(1006)) << size;
  }
}

TEST(TransferSuffix, BackupSuffixPassesTheImageCheck) {
  std::vector<std::uint8_t> backup(300, 0xA5);
  std::uint8_t suffix[kDfuSuffixLength];
  // The payload's CRC is passed in as a running value, and the builder continues it over its own
  // twelve fields.
  BuildBackupSuffix(Crc32Update(kCrcStart, backup.data(), backup.size()), 0x0312, 0x1300, suffix);
  backup.insert(backup.end(), suffix, suffix + kDfuSuffixLength);

  const std::uint8_t expectedFields[12] = {0x12, 0x03, 0x00, 0x13, 0x80, 0x07, 0x10, 0x01, 0x55, 0x46, 0x44, 16};
  EXPECT_EQ(std::vector<std::uint8_t>(suffix, suffix + 12), std::vector<std::uint8_t>(expectedFields, expectedFields + 12));
  // ReferenceCrc over everything but the last four bytes must equal the stored CRC, which proves
  // the builder extended the running value.
  const std::uint32_t crc = ReferenceCrc(backup, backup.size() - 4);
  std::uint32_t stored = 0;
  // Rebuilds the little-endian CRC from suffix bytes 12 to 15.
  for (int i = 3; i >= 0; --i) stored = (stored << 8) | suffix[12 + i];
  EXPECT_EQ(stored, crc);

  ImageSuffix parsed;
  ASSERT_EQ(CheckImageSuffix(backup.data(), static_cast<std::uint32_t>(backup.size()), &parsed), std::error_code());
  EXPECT_EQ(parsed.idProduct, 0x1300);
  EXPECT_EQ(parsed.imageLength, 300u);
}

struct VersionCase {
  const char* name;
  std::uint8_t firstByte;
  std::size_t length;
  bool found;
  std::uint16_t version;
};

TEST(TransferSuffix, VersionWordFollowsTheImageFormat) {
  const VersionCase cases[] = {
      {"format 0", 0x05, 1024, true, 0x0224},
      {"format 1", 0x1F, 1024, true, 0x0352},
      {"format 2 is unknown", 0x20, 1024, false, 0},
      {"format 0, word is the last two bytes", 0x00, 226, true, 0x0224},
      {"format 0, one byte short of the word", 0x00, 225, true, 0},
      {"format 1, shorter than the word's offset", 0x10, 300, true, 0},
      {"one byte", 0x10, 1, true, 0},
      {"empty", 0x00, 0, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Exactly length bytes, so that the sanitizer catches a read past the image.
    std::vector<std::uint8_t> data(c.length, 0xEE);
    // Only writes inside the buffer, so short images keep the 0xEE fill and the word is absent.
    const auto put = [&data](std::size_t at, std::uint8_t value) {
      if (at < data.size()) data[at] = value;
    };
    put(0, c.firstByte);
    put(224, 0x24);
    put(225, 0x02);
    put(352, 0x52);
    put(353, 0x03);
    // The sentinel shows the function wrote 0 when the image was too short for the word, while
    // still reporting found.
    std::uint16_t version = 0xBEEF;
    EXPECT_EQ(FindImageVersionWord(data.data(), c.length, &version), c.found);
    if (c.found) {
      EXPECT_EQ(version, c.version);
    }
  }
}

}  // namespace
}  // namespace pxt
