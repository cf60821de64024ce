// The start's own checks of its arguments and the image, which come before it
// looks for any terminal, and the product id a DFU-mode terminal names.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "PXTDFUUpgrade.h"
#include "dfu_suffix.h"
#include "transfer_start.h"

namespace pxt {
namespace {

// Sixteen characters, the idLength that the accepted cases pass.
constexpr char kId[] = "0123456789ABCDEF";

// Fills the payload with 0x11, overwrites the suffix's vendor bytes, keeps the first 12 suffix
// bytes and appends a new CRC, low byte first, computed over the payload and those 12 bytes.
std::vector<std::uint8_t> SignedImage(std::size_t payload, std::uint16_t vendor) {
  std::vector<std::uint8_t> image(payload, 0x11);
  std::uint8_t suffix[kDfuSuffixLength];
  BuildBackupSuffix(Crc32Update(kCrcStart, image.data(), image.size()), 0, 0x1300, suffix);
  suffix[4] = static_cast<std::uint8_t>(vendor);
  suffix[5] = static_cast<std::uint8_t>(vendor >> 8);
  // Recompute the CRC over the changed vendor so that only the vendor is wrong.
  image.insert(image.end(), suffix, suffix + 12);
  const std::uint32_t crc = Crc32Update(kCrcStart, image.data(), image.size());
  for (int i = 0; i < 4; ++i) image.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
  return image;
}

PackageEntry EntryOf(std::vector<std::uint8_t>& image, std::int32_t size) {
  PackageEntry entry{};
  entry.data = image.data();
  entry.size = size;
  return entry;
}

TEST(TransferStart, RefusesArgumentsAndImagesBeforeLookingForTheTerminal) {
  auto good = SignedImage(100, 0x0780);
  auto foreign = SignedImage(100, 0x0781);
  auto corrupted = good;
  // Flipping one payload bit leaves the suffix as it was, so only the CRC check can fail.
  corrupted.at(3) = static_cast<std::uint8_t>(corrupted.at(3) ^ 1u);
  const auto goodSize = static_cast<std::int32_t>(good.size());

  struct Case {
    const char* name;
    const char* id;
    std::uint32_t idLength;
    PackageEntry entry;
    // Set just before the call. Size -1 and null data turn a set errno into their own code and
    // give 1006 when it is 0, while an empty entry gives 1006 even with EACCES set.
    int errnoBefore;
    std::uint32_t expected;
  };
  PackageEntry noData = EntryOf(good, goodSize);
  // The size stays valid so that only the null pointer is wrong.
  noData.data = nullptr;
  const Case cases[] = {
      {"no id", nullptr, 16, EntryOf(good, goodSize), 0, UPG_E_ARGUMENT},
      {"id too long", kId, 17, EntryOf(good, goodSize), 0, UPG_E_ARGUMENT},
      {"size -1 passes the last error on", kId, 16, EntryOf(good, -1), EACCES, 5},
      {"size -1 without a last error", kId, 16, EntryOf(good, -1), 0, 1006},
      {"no data", kId, 16, noData, ENOENT, 2},
      {"no data without a last error", kId, 16, noData, 0, 1006},
      {"empty entry", kId, 16, EntryOf(good, 0), EACCES, 1006},
      {"shorter than a suffix", kId, 16, EntryOf(good, 15), 0, 1006},
      {"negative size", kId, 16, EntryOf(good, -2), 0, 1006},
      {"corrupted", kId, 16, EntryOf(corrupted, goodSize), 0, UPG_E_CRC},
      {"foreign vendor", kId, 16, EntryOf(foreign, goodSize), 0, UPG_E_VENDOR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    errno = c.errnoBefore;
    EXPECT_EQ(StartFirmwareUpgrade(c.id, c.idLength, &c.entry, nullptr), c.expected);
  }
}

TEST(TransferStart, WithoutAnyTerminalTheImageFindsNoDevice) {
  auto image = SignedImage(100, 0x0780);
  PackageEntry entry = EntryOf(image, static_cast<std::int32_t>(image.size()));
  // Going through the export, an image that passes every check reaches the terminal lookup, and
  // with no terminal the result is UPG_E_NO_DEVICE.
  EXPECT_EQ(PXTDeviceFirmwareUpgrade(kId, 16, &entry, nullptr), UPG_E_NO_DEVICE);
}

// Length byte, type 3, then each UTF-16 unit low byte first.
std::vector<std::uint8_t> StringDescriptor(const std::u16string& text) {
  std::vector<std::uint8_t> d = {static_cast<std::uint8_t>(2 + 2 * text.size()), 3};
  for (char16_t unit : text) d.insert(d.end(), {static_cast<std::uint8_t>(unit), static_cast<std::uint8_t>(unit >> 8)});
  return d;
}

TEST(TransferStart, ApplicationProductIdFromTheDfuProductString) {
  struct Case {
    std::u16string text;
    std::uint16_t expected;
  };
  // Up to four hex digits after "PID_" fill the id from the top nibble, matched in either case.
  // "PID_12" gives 0x1200, no digit gives 0, and no "PID_" at all gives 0xFFFF.
  const Case cases[] = {
      {u"VOXA 530 DFU PID_DF55", 0xDF55},
      {u"voxa pid_0a3f loader", 0x0A3F},
      {u"PID_12", 0x1200},
      {u"PID_13009", 0x1300},  // a fifth digit adds nothing
      {u"PID_", 0x0000},
      {u"PID_G1", 0x0000},
      {u"PIDX_1300", 0xFFFF},
      {u"", 0xFFFF},
      {u"P\u0149D_1300", 0xFFFF},  // only a-z are upper-cased
  };
  for (const auto& c : cases) {
    const auto descriptor = StringDescriptor(c.text);
    EXPECT_EQ(ParseApplicationProductId(descriptor.data(), descriptor.size()), c.expected);
  }
  // A length field beyond the received bytes is cut at what arrived.
  auto cut = StringDescriptor(u"PID_1300");
  // 0xFF is more than the 18 bytes present, and parsing stops at the received size.
  cut[0] = 0xFF;
  EXPECT_EQ(ParseApplicationProductId(cut.data(), cut.size()), 0x1300);
}

}  // namespace
}  // namespace pxt
