// The texts and device answers enumeration parses, at their edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "adapter_address.h"
#include "ctapi_candidate.h"
#include "ctapi_lookup.h"
#include "device_id.h"
#include "string_descriptor.h"
#include "upgrade_errors.h"

namespace pxt {
namespace {

// Builds the bytes of a USB string descriptor: a length byte, the string type 0x03, then each
// UTF-16 unit low byte first. The length defaults to 2 + 2 per unit, so u"AB" gives {6, 3, 'A', 0,
// 'B', 0}. Passing bLength lets a test claim a length that disagrees with the bytes actually
// supplied.
std::vector<std::uint8_t> StringDescriptor(const std::u16string& text, std::optional<std::uint8_t> bLength = {}) {
  std::vector<std::uint8_t> bytes{bLength.value_or(static_cast<std::uint8_t>(2 + 2 * text.size())), 0x03};
  for (char16_t unit : text) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

// U+0141 is stored as 0x41, 0x01; keeping only the low byte 0x41 turns it into 'A', so the text
// narrows to "VOXA A".
TEST(Narrowing, KeepsTheLowByteOfEachUnit) {
  const auto descriptor = StringDescriptor(u"VOXA \u0141");
  EXPECT_EQ(NarrowStringDescriptor(descriptor.data(), descriptor.size()), std::string("VOXA A"));
}

TEST(Narrowing, EndsAtTheReceivedBytesWhateverBLengthClaims) {
  // bLength 200 is claimed, but only 2 + 8 = 10 bytes are passed, so narrowing stops at the last
  // received unit.
  const auto descriptor = StringDescriptor(u"ABCD", 200);  // claims far more than arrived
  EXPECT_EQ(NarrowStringDescriptor(descriptor.data(), descriptor.size()), std::string("ABCD"));
  EXPECT_EQ(NarrowStringDescriptor(descriptor.data(), 5), std::string("A"));  // odd byte left out
}

TEST(Narrowing, BLengthBelowTwoIsUnreadableAndTwoIsEmpty) {
  // A length of 0 or 1 does not even cover the two header bytes, so the descriptor counts as
  // unreadable rather than empty.
  for (std::uint8_t bLength : {std::uint8_t{0}, std::uint8_t{1}}) {
    const auto descriptor = StringDescriptor(u"ABCD", bLength);
    EXPECT_EQ(NarrowStringDescriptor(descriptor.data(), descriptor.size()), std::nullopt) << int{bLength};
  }
  // Here bLength is smaller than what arrived: 8 payload bytes follow, yet a length of 2 yields an
  // empty text, so bLength still bounds the text from above.
  const auto empty = StringDescriptor(u"ABCD", 2);
  EXPECT_EQ(NarrowStringDescriptor(empty.data(), empty.size()), std::string());
  // With one byte received the header itself is incomplete, and the answer is unreadable even
  // though bLength claims 2.
  EXPECT_EQ(NarrowStringDescriptor(empty.data(), 1), std::nullopt);
}

TEST(DeviceIdKey, RangeCheckAndUpperCase) {
  DeviceIdKey key;
  EXPECT_EQ(NormaliseDeviceId(nullptr, 16, key), UpgradeError::Argument);
  // A length above 16 is refused outright rather than cut down.
  EXPECT_EQ(NormaliseDeviceId("0123456789abcdefX", 17, key), UpgradeError::Argument);
  // With length 16 only the first 16 characters are taken, so the trailing 'X' is ignored, and
  // lowercase hex is stored in upper case.
  ASSERT_EQ(NormaliseDeviceId("0123456789abcdefX", 16, key), std::error_code());
  EXPECT_STREQ(key.text, "0123456789ABCDEF");
  ASSERT_EQ(NormaliseDeviceId("ab", 2, key), std::error_code());  // a short C string is not read past its NUL
  EXPECT_STREQ(key.text, "AB");
}

TEST(SerialComparison, DriverSideComparesWholeUnitsCtApiSideLowBytes) {
  DeviceIdKey id;
  ASSERT_EQ(NormaliseDeviceId("00000000000000a1", 16, id), std::error_code());
  // The key holds "…A1", so a serial written "…a1" still matches: the unit comparison ignores
  // letter case.
  EXPECT_TRUE(UnitsMatchDeviceId(u"00000000000000a1", id));
  EXPECT_FALSE(UnitsMatchDeviceId(u"00000000000000\u01411", id));  // U+0141 is not 'A'
  // The CT-API side looks only at the low byte of each unit; 0x0141 has low byte 0x41 ('A'), so
  // this serial matches where the full-unit comparison above fails.
  EXPECT_TRUE(LowBytesMatchDeviceId(u"00000000000000\u01411", id));
  EXPECT_FALSE(UnitsMatchDeviceId(u"00000000000000A", id));  // shorter serial
}

TEST(DfuFunctionalDescriptor, FoundOnlyWithVersion0110AndWithinTheAnswer) {
  // The configuration descriptor is 9 bytes, followed by a 9-byte interface with class 0xFE,
  // subclass 1, protocol 2, then a 9-byte descriptor of type 0x21 at offset 18. Its last two
  // bytes, at offsets 25 and 26, hold the version 0x0110 in little-endian order.
  const std::vector<std::uint8_t> configuration{9, 2, 27, 0, 1, 1, 0, 0x80, 50,   // configuration
                                                9, 4, 0, 0, 0, 0xFE, 1, 2, 0,    // interface
                                                9, 0x21, 0x0B, 0xE8, 3, 0, 4, 0x10, 0x01};
  const std::uint8_t* found = FindDfuFunctionalDescriptor(configuration.data(), configuration.size());
  ASSERT_NE(found, nullptr);
  // The offset is 18 = 9 + 9, the start of the type 0x21 descriptor.
  EXPECT_EQ(found - configuration.data(), 18);
  // Dropping the final byte leaves the 9-byte descriptor one byte short of fitting inside the
  // answer, so it is not reported.
  EXPECT_EQ(FindDfuFunctionalDescriptor(configuration.data(), configuration.size() - 1), nullptr);

  auto version0100 = configuration;
  // Byte 25 is the version's low byte; clearing it turns 0x0110 into 0x0100.
  version0100[25] = 0x00;
  EXPECT_EQ(FindDfuFunctionalDescriptor(version0100.data(), version0100.size()), nullptr);
}

TEST(DfuFunctionalDescriptor, ALengthOfZeroEndsTheWalk) {
  // A descriptor with length 0 sits at offset 9. A walk that advances by each length would never
  // move past it, so the search stops there and never reaches the type 0x21 descriptor at offset
  // 12.
  const std::vector<std::uint8_t> configuration{9, 2, 27, 0, 1, 1, 0, 0x80, 50, 0, 0, 0,
                                                9, 0x21, 0x0B, 0xE8, 3, 0, 4, 0x10, 0x01};
  EXPECT_EQ(FindDfuFunctionalDescriptor(configuration.data(), configuration.size()), nullptr);
}

TEST(TerminalAddress, FromDhcpServerOrNextFixedAddress) {
  struct Case {
    bool dhcp;
    std::string setting;
    std::optional<std::string> address;
  };
  // With DHCP the server address is used unchanged; a fixed address gives the next one up in the
  // last octet. Octet 255 has no successor. An oversized octet, trailing letters, a missing octet
  // or a non-numeric text all give no address. "009" is read as 9, so it gives 10.
  const std::vector<Case> cases{
      {true, "192.168.100.1", "192.168.100.1"},
      {false, "192.168.7.1", "192.168.7.2"},
      {false, "10.0.0.254", "10.0.0.255"},
      {false, "10.0.0.255", std::nullopt},
      {false, "10.0.0.99999999999", std::nullopt},
      {false, "10.0.0.009", "10.0.0.10"},
      {true, "localhost", std::nullopt},
      {false, "localhost", std::nullopt},
      {true, "10.0.0.x", std::nullopt},
      {false, "10.0.0.1x", std::nullopt},
      {false, "10.0.0.", std::nullopt},
      {true, "", std::nullopt},
  };
  for (const auto& c : cases) {
    // The message names the failing setting, since all cases share one test.
    EXPECT_EQ(TerminalAddressFromSetting(c.dhcp, c.setting), c.address) << c.setting << " dhcp " << c.dhcp;
  }
}

TEST(ComPort, NumberFromTheFriendlyName) {
  // A result of 0 means no usable port. That covers a missing name, a "COM" with no digits, COM0,
  // and a number too large to keep.
  const std::vector<std::pair<std::optional<std::string>, std::uint16_t>> cases{
      {"VOXA 530 Serial (COM12)", 12},
      {"voxa (com 7)", 7},
      {"Communications port (COM3)", 3},  // the first "com" counts: "Com" of "Communications"
      {"VOXA Serial (COM)", 0},
      {"VOXA Serial", 0},
      {"(COM0)", 0},
      {"(COM99999)", 0},
      {std::nullopt, 0},
  };
  for (const auto& [name, port] : cases) EXPECT_EQ(ComPortNumber(name), port) << name.value_or("<none>");
}

TEST(PathSerial, SixteenHexDigitsAfterVendorAndProduct) {
  // The 16 hex digits after the vid_0780&pid_1300 part come back in lower case. The prefix is
  // matched regardless of case. A system-made instance id, too few digits or another vendor number
  // give nothing.
  EXPECT_EQ(PathSerialDigits("\\\\?\\USB#VID_0780&PID_1300#0123456789ABCDEF#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"),
            std::string("0123456789abcdef"));
  EXPECT_EQ(PathSerialDigits("\\\\?\\usb#vid_0780&pid_1300#6&1a2b3c4d&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"),
            std::nullopt);
  EXPECT_EQ(PathSerialDigits("\\\\?\\usb#vid_0780&pid_1300#0123"), std::nullopt);
  EXPECT_EQ(PathSerialDigits("\\\\?\\usb#vid_0781&pid_1300#0123456789abcdef#"), std::nullopt);
}

TEST(AdapterInstance, FourCharactersAfterTheFirstBackslash) {
  // The four characters after the first backslash of the driver key are returned; a key without a
  // backslash has no instance.
  EXPECT_EQ(AdapterInstance("{4D36E972-E325-11CE-BFC1-08002BE10318}\\0012"), std::string("0012"));
  EXPECT_EQ(AdapterInstance("{4D36E972-E325-11CE-BFC1-08002BE10318}"), std::nullopt);
  // The class GUID is compared without regard to case; a different class GUID, or no driver key at
  // all, does not count as a network adapter.
  EXPECT_TRUE(IsNetworkAdapterDriverKey(std::string("{4d36e972-e325-11ce-bfc1-08002be10318}\\0012")));
  EXPECT_FALSE(IsNetworkAdapterDriverKey(std::string("{4D36E978-E325-11CE-BFC1-08002BE10318}\\0003")));
  EXPECT_FALSE(IsNetworkAdapterDriverKey(std::nullopt));
}

}  // namespace
}  // namespace pxt
