// The parsers of manufacturer data, dotted versions and BCD versions.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstring>

#include "ctapi.h"
#include "tcp_credentials.h"
#include "terminal_answers.h"
#include "terminal_commands.h"

namespace {

using pxt_test::ManufacturerFields;
using pxt_test::ManufacturerText;
using pxt_test::StringDescriptor;

// Seeds every output before a call: a row that expects this value asserts that the parser never
// wrote that output, which is how each failing row (-1 or -2) checks that nothing is half-filled.
constexpr std::uint32_t kUntouched = 0xDEADBEEF;

// One table row holds the fields to render, the expected return value and the four expected
// outputs. The outputs default to kUntouched, so a failing row lists only its name, fields and
// result.
struct ManufacturerCase {
  const char* name;
  ManufacturerFields fields;
  int result;
  std::uint32_t firmware = kUntouched;
  std::uint32_t loader = kUntouched;
  std::uint32_t number = kUntouched;
  std::int32_t deviceType = static_cast<std::int32_t>(kUntouched);
};

// Builds default fields and applies one change to them; the table passes captureless lambdas,
// which convert to this function pointer.
ManufacturerFields With(void (*change)(ManufacturerFields&)) {
  ManufacturerFields fields;
  change(fields);
  return fields;
}

TEST(ParseManufacturerData, Table) {
  // With the defaults, series '5' and model '3' give type 530. Firmware "003002001" packs one byte
  // per three digits, giving 0x030201, and build "01234" gives 1234. A mobile text must reach the
  // end of its loader triple, 73 + 9 = 82 bytes, so 81 fails. A stationary one needs 73 bytes, so
  // 72 fails. Up to 129 bytes are taken and 130 are refused. A wrong tag byte gives -2, not -1,
  // even in a 20-byte text.
  const ManufacturerCase cases[] = {
      {"mobile 530", {}, 0, 0x030201, 0x010004, 1234, 530},
      {"partner brand 531", With([](auto& f) { f.maker = "DEZRV"; }), 0, 0x030201, 0x010004, 1234, 531},
      {"mobile 520", With([](auto& f) { f.model = '2'; }), 0, 0x030201, 0x010004, 1234, 520},
      {"model not a digit", With([](auto& f) { f.model = 'X'; f.maker = "DEZRV"; }), 0, 0x030201, 0x010004, 1234, 500},
      {"stationary, no loader", With([](auto& f) { f.series = '7'; f.length = 73; f.loader = "999"; }), 0, 0x030201,
       0, 1234, 7000},
      {"unknown series reads both triples", With([](auto& f) { f.series = 'Q'; }), 0, 0x030201, 0x010004, 1234, 0},
      {"non-digits in a field count 0", With([](auto& f) { f.firmware = "0a3b0200c"; }), 0, 0x030200, 0x010004, 1234,
       530},
      {"highest fields", With([](auto& f) { f.firmware = "255255255"; }), 0, 0xFFFFFF, 0x010004, 1234, 530},
      {"no version tag", With([](auto& f) { f.versionTag = 0x57; }), -2},
      {"no version tag, short text", With([](auto& f) { f.versionTag = 0x57; f.length = 20; }), -2},
      {"field 300", With([](auto& f) { f.firmware = "003300001"; }), -1},
      {"loader field 256", With([](auto& f) { f.loader = "256000000"; }), -1},
      {"build not digits", With([](auto& f) { f.build = "01a34"; }), -1},
      {"mobile one short", With([](auto& f) { f.length = 81; }), -1},
      {"stationary one short", With([](auto& f) { f.series = '7'; f.length = 72; }), -1},
      {"unknown series without loader", With([](auto& f) { f.series = 'Q'; f.length = 75; }), -1},
      {"length 16", With([](auto& f) { f.length = 16; }), -1},
      {"length 129", With([](auto& f) { f.length = 129; }), 0, 0x030201, 0x010004, 1234, 530},
      {"length 130", With([](auto& f) { f.length = 130; }), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = ManufacturerText(c.fields);
    std::uint32_t firmware = kUntouched, loader = kUntouched, number = kUntouched;
    std::int32_t deviceType = static_cast<std::int32_t>(kUntouched);
    EXPECT_EQ(pxt::ParseManufacturerData(text.c_str(), &firmware, &loader, &number, &deviceType), c.result);
    EXPECT_EQ(firmware, c.firmware);
    EXPECT_EQ(loader, c.loader);
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(deviceType, c.deviceType);
  }
}

TEST(ParseManufacturerData, RefusesMissingTagNullsAndUnterminatedText) {
  std::uint32_t a = 0, b = 0, n = 0;
  std::int32_t t = 0;
  std::string text = ManufacturerText({});
  text[0] = 'G';
  // A first byte other than 'F' is refused with -1, unlike a wrong version tag at 17, which gives
  // -2.
  EXPECT_EQ(pxt::ParseManufacturerData(text.c_str(), &a, &b, &n, &t), -1);
  text[0] = 'F';
  EXPECT_EQ(pxt::ParseManufacturerData(nullptr, &a, &b, &n, &t), -1);
  EXPECT_EQ(pxt::ParseManufacturerData(text.c_str(), &a, &b, nullptr, &t), -1);
  // 130 bytes without a NUL: the parser must not look past them.
  std::array<char, 130> full{};
  // Byte 17 is 'F' here rather than the tag, yet -1 and not -2 is expected: a text that runs to
  // 130 bytes is refused ahead of the tag check.
  full.fill('F');
  EXPECT_EQ(pxt::ParseManufacturerData(full.data(), &a, &b, &n, &t), -1);
}

// A dotted-version row holds the text, the prefix, the result, the packed value and threePart,
// which is 1 for three parts and 0 for two. Failing rows keep both outputs at kUntouched.
struct DottedCase {
  const char* text;
  const char* prefix;
  int result;
  std::uint32_t value = kUntouched;
  std::uint32_t threePart = kUntouched;
};

TEST(ParseDottedVersion, Table) {
  // Two parts pack as major << 8 | minor, so "1.23" gives 0x117. Three parts pack as a << 16 | b
  // << 8 | c, so "1.2.3" gives 0x10203, and a fourth part is ignored. The prefix chooses which
  // occurrence is read: in the same text "V " yields 1.0.4 and "V." yields 3.2.0. Each part must
  // be non-empty and 0..255. Trailing text such as "x" in "2x" just ends a part, and a single part
  // is refused.
  const DottedCase cases[] = {
      {"X V.1.2.3 Y", "V.", 0, 0x10203, 1},
      {"X V.1.23", "V.", 0, 0x117, 0},
      {"X V.12 Y", "V.", -1},
      {"V.1.2.3.4", "V.", 0, 0x10203, 1},
      {"V 1.23", "V ", 0, 0x117, 0},
      {"NOVTM VOXA 530 M DFU V 1.0.4 V.3.2.0", "V ", 0, 0x10004, 1},
      {"NOVTM VOXA 530 M DFU V 1.0.4 V.3.2.0", "V.", 0, 0x30200, 1},
      {"V.255.255.255", "V.", 0, 0xFFFFFF, 1},
      {"V.1.2x", "V.", 0, 0x102, 0},
      {"V.256.1", "V.", -1},
      {"V.1.2.256", "V.", -1},
      {"V.1234.5", "V.", -1},
      {"V.1..2", "V.", -1},
      {"V..1.2", "V.", -1},
      {"V.1.", "V.", -1},    // two characters after the prefix
      {"V.1.2", "V.", 0, 0x102, 0},
      {"no version", "V.", -1},
      {"", "V.", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.prefix);
    std::uint32_t value = kUntouched, threePart = kUntouched;
    EXPECT_EQ(pxt::ParseDottedVersion(c.text, c.prefix, &value, &threePart), c.result);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(threePart, c.threePart);
  }
  // A null output, a null text or a null prefix is each refused with -1.
  std::uint32_t value = 0;
  EXPECT_EQ(pxt::ParseDottedVersion("V.1.2.3", "V.", &value, nullptr), -1);
  EXPECT_EQ(pxt::ParseDottedVersion("V.1.2.3", "V.", nullptr, &value), -1);
  EXPECT_EQ(pxt::ParseDottedVersion(nullptr, "V.", &value, &value), -1);
  EXPECT_EQ(pxt::ParseDottedVersion("V.1.2.3", nullptr, &value, &value), -1);
}

TEST(ParseBcdVersion, Texts) {
  // Each text is sent inside a USB string descriptor, and a found version comes back as BCD digit
  // pairs, so "03.20" gives 0x0320. A lower-case 'v' is accepted, a one-digit major or a missing
  // minor gives 0xFFFF, and a third part is ignored.
  const std::pair<const char*, std::uint16_t> cases[] = {
      {"VOXA 530 V.03.20", 0x0320}, {"v.01.05", 0x0105}, {"V.1.05", 0xFFFF}, {"VOXA 530", 0xFFFF},
      {"V.03", 0xFFFF},             {"V.03.x", 0x0030},  {"V.", 0xFFFF},     {"V.03.20.7", 0x0320},
  };
  for (auto [text, expected] : cases) {
    SCOPED_TRACE(text);
    auto descriptor = StringDescriptor(text);
    EXPECT_EQ(pxt::ParseBcdVersion(descriptor.data(), static_cast<std::uint32_t>(descriptor.size())), expected);
  }
}

TEST(ParseBcdVersion, StaysInsideTheReceivedBytes) {
  // Each descriptor lives in a buffer of exactly the received size, so a read
  // past it is caught by the address sanitizer.
  auto full = StringDescriptor("VOXA V.03.21");
  struct Case {
    const char* name;
    std::uint8_t bLength;
    std::size_t received;
    std::uint16_t expected;
  };
  // "VOXA V.03.21" makes a descriptor of 2 + 24 = 26 bytes. The parser reads up to the smaller of
  // bLength and the received count: bLength 255 still finds 0x0321 in 26 bytes. With 18 bytes, by
  // either limit, only 8 units remain, "VOXA V.0", so no version is found. bLength 25 leaves 11
  // whole units, dropping the final '1', and gives 0x0320.
  const Case cases[] = {
      {"bLength 0", 0, full.size(), 0xFFFF},
      {"bLength 1", 1, full.size(), 0xFFFF},
      {"bLength beyond the received bytes", 255, full.size(), 0x0321},
      {"version cut off by the received length", full[0], 18, 0xFFFF},
      {"bLength cuts the version off", 18, full.size(), 0xFFFF},
      {"odd bLength drops the last unit", static_cast<std::uint8_t>(full[0] - 1), full.size(), 0x0320},
      {"one byte received", full[0], 1, 0xFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> received(full.begin(), full.begin() + static_cast<long>(c.received));
    // The received copy keeps the original bytes except bLength, which each case overrides.
    received[0] = c.bLength;
    EXPECT_EQ(pxt::ParseBcdVersion(received.data(), static_cast<std::uint32_t>(received.size())), c.expected);
  }
  EXPECT_EQ(pxt::ParseBcdVersion(nullptr, 10), 0xFFFF);
  // A unit whose low byte is 'V' but whose high byte is set is another character.
  auto wide = StringDescriptor("V.03.20");
  // Byte 3 is the high byte of the first unit, 'V', so that unit no longer reads as 'V' and no
  // prefix is found.
  wide[3] = 0x01;
  EXPECT_EQ(pxt::ParseBcdVersion(wide.data(), static_cast<std::uint32_t>(wide.size())), 0xFFFF);
}

TEST(IsValidAnswer, WantsDataAndNineZeroZeroLast) {
  // An answer is valid only with at least one data byte followed by 90 00. The status word alone,
  // another status word, or more bytes than the answer buffer holds are refused.
  const std::uint8_t ok[] = {0x12, 0x90, 0x00};
  const std::uint8_t error[] = {0x12, 0x6A, 0x82};
  std::array<std::uint8_t, 300> large{};
  // Bytes 298 and 299 are 90 00, so only the length makes this answer invalid.
  large[298] = 0x90;
  EXPECT_TRUE(pxt::IsValidAnswer(ok, 3));
  EXPECT_FALSE(pxt::IsValidAnswer(ok + 1, 2)) << "status word alone";
  EXPECT_FALSE(pxt::IsValidAnswer(error, 3));
  EXPECT_FALSE(pxt::IsValidAnswer(large.data(), 300)) << "longer than the answer buffer";
  EXPECT_FALSE(pxt::IsValidAnswer(nullptr, 3));
}

TEST(TcpCredentials, DefaultsSettingsAndTooLongNames) {
  std::array<std::uint8_t, CT_TCP_PARAMS_SIZE> block{};
  // Bytes the writer leaves alone stay 0xEE, which shows exactly which fields it touched.
  block.fill(0xEE);
  // Reads the NUL-terminated text that starts at a field's offset in the block.
  auto field = [&block](int offset) { return std::string(reinterpret_cast<const char*>(block.data() + offset)); };
  ::unsetenv("VOXA_CTAPI_TCP_USER");
  ::unsetenv("VOXA_CTAPI_TCP_PASSWORD");
  // With both variables unset, the writer fills in its built-in names.
  ASSERT_TRUE(pxt::WriteTcpCredentials(block.data()));
  EXPECT_EQ(field(CT_TCP_PARAMS_OFFSET_NAME1), "voxa");
  EXPECT_EQ(field(CT_TCP_PARAMS_OFFSET_NAME2), "swzski");
  EXPECT_EQ(block[CT_TCP_PARAMS_OFFSET_FINAL], 0xEE) << "only the name fields are written";

  ::setenv("VOXA_CTAPI_TCP_USER", "service", 1);
  ::setenv("VOXA_CTAPI_TCP_PASSWORD", "12345678901234567890", 1);  // 20: fits
  ASSERT_TRUE(pxt::WriteTcpCredentials(block.data()));
  EXPECT_EQ(field(CT_TCP_PARAMS_OFFSET_NAME1), "service");
  EXPECT_EQ(field(CT_TCP_PARAMS_OFFSET_NAME2), "12345678901234567890");

  ::setenv("VOXA_CTAPI_TCP_PASSWORD", "123456789012345678901", 1);  // 21: does not
  // A 21-character password is one over the limit: the call fails and both name fields are left
  // empty rather than half-written.
  EXPECT_FALSE(pxt::WriteTcpCredentials(block.data()));
  EXPECT_EQ(field(CT_TCP_PARAMS_OFFSET_NAME1), "");
  EXPECT_EQ(field(CT_TCP_PARAMS_OFFSET_NAME2), "");
  ::unsetenv("VOXA_CTAPI_TCP_USER");
  ::unsetenv("VOXA_CTAPI_TCP_PASSWORD");
}

}  // namespace
