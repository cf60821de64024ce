// GetwBCDDeviceFWVersion and GetDFUAttributes through the exports, against
// simulated terminals found by each of the query's sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "PXTDFUUpgrade.h"
#include "enumeration_scenarios.h"
#include "pxtdfu/testing/sim_attachments.h"

namespace pxt_test {
namespace {

// Outputs start as markers, so an output a source does not write stays visible.
constexpr std::uint32_t kUnwritten = 0xA5A5A5A5u;
// Each marker has a distinct byte pattern, so a test can tell a field the query left alone from
// one it set to zero or all ones.
constexpr std::int32_t kUnwrittenType = 0x3C3C3C3C;
constexpr std::uint16_t kUnwrittenTerminal = 0xD4D4;

// Holds one call's result code and every output in one place; each output field starts at its
// marker, and data is filled by QueryVersions before the call.
struct Versions {
  std::uint32_t result = 0;
  std::uint32_t firmware = kUnwritten;
  std::uint32_t loader = kUnwritten;
  std::int32_t type = kUnwrittenType;
  std::uint16_t terminal = kUnwrittenTerminal;
  std::array<char, 130> data{};

  // The final byte is skipped because QueryVersions puts the terminator there; any other byte no
  // longer '~' means the query wrote into the buffer.
  bool DataUnwritten() const {
    return std::all_of(data.begin(), data.end() - 1, [](char c) { return c == '~'; });
  }
};

// The length defaults to 16, the length of every serial used here; passing a shorter length than
// the id lets a test check that only that prefix is read.
Versions QueryVersions(const char* id, std::uint32_t length = 16) {
  Versions v;
  v.data.fill('~');
  v.data.back() = '\0';
  v.result = GetwBCDDeviceFWVersion(id, length, &v.firmware, &v.loader, &v.type, &v.terminal, v.data.data());
  return v;
}

// Manufacturer data text: 'F', maker at 2, terminal type at 7..11, tag at 17,
// firmware triple at 50, build at 68, loader triple at 73.
std::string ManufacturerHex(char series, char model, bool versionTag, std::size_t length = 90) {
  // Positions the code does not replace stay '-'; for example, with length 13 the text ends after
  // the terminal type characters at 7..11 and has no tag.
  std::string text(length, '-');
  text.replace(0, 1, "F");
  text.replace(2, 5, "NOVTM");
  text.replace(7, 5, std::string("VOX") + series + model);
  // The length check keeps index 17 inside the text; the "short" network case relies on this to
  // build data with no tag byte.
  if (versionTag && length > 17) text[17] = static_cast<char>(0xD7);
  std::string hex;
  char pair[3];
  for (char c : text) {
    // The cast keeps the 0xD7 tag byte from sign-extending, so it prints as "D7"; the three-byte
    // buffer holds the two digits and the terminator.
    std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned char>(c));
    hex += pair;
  }
  return R"("manufacturerData":")" + hex + '"';
}

// ---- Source 1: vendor driver, normal operation ---------------------------------

TEST(VersionQuery, DriverTerminalInNormalOperation) {
  // One scenario holds all three terminals, so each query must pick its terminal by serial alone.
  SimAttachments sim(Scenario({
      DriverTerminal("versioned", "D000000000000001", R"("product":"NOVTM VOXA 530 v.03.20","bcdDevice":784)"),
      DriverTerminal("no-version", "D000000000000002", R"("product":"NOVTM VOXA 530","bcdDevice":784)"),
      DriverTerminal("unreadable", "D000000000000003", R"("bcdDevice":784,"faults":{"unreadableProduct":true})"),
  }));
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  struct Case {
    const char* id;
    std::uint32_t firmware;
    std::uint32_t loader;
  };
  // 784 is 0x0310, so the unreadable case expects bcdDevice as firmware and 0xFFFFFFFF as loader.
  // The other two cases expect the loader left at its marker: 0x0320 from the text "v.03.20", or
  // 0xFFFF when the product text has no version.
  for (const Case& c : {Case{"D000000000000001", 0x0320, kUnwritten}, Case{"D000000000000002", 0xFFFF, kUnwritten},
                        Case{"D000000000000003", 0x0310, 0xFFFFFFFF}}) {
    const Versions v = QueryVersions(c.id);
    EXPECT_EQ(v.result, 0u) << c.id;
    EXPECT_EQ(v.firmware, c.firmware) << c.id;
    EXPECT_EQ(v.loader, c.loader) << c.id;
    EXPECT_EQ(v.type, kUnwrittenType) << c.id;
    EXPECT_EQ(v.terminal, 0) << c.id;
    EXPECT_TRUE(v.DataUnwritten()) << c.id;
  }
  // Each query must close every driver handle it opened, including the one for the unreadable
  // product.
  EXPECT_TRUE(sim.AllDriverHandlesClosed());
}

// ---- Source 2: CT-API by serial number -------------------------------------------

TEST(VersionQuery, ComTerminalWithVersionedManufacturerData) {
  SimAttachments sim(Scenario({
      ComTerminal("maker", "C000000000000005", 5, R"("firmware":"3.5.1","loader":"1.2.3","model":530)"),
      ComTerminal("partner", "C000000000000006", 6,
                  R"("firmware":"3.5.1","loader":"1.2.3","model":530,"brand":"DEZRV")"),
      ComTerminal("stationary", "C000000000000007", 7, R"("firmware":"2.1.0","model":7000)"),
  }));
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  struct Case {
    const char* name;
    const char* id;
    std::uint16_t terminal;
    std::int32_t type;
    std::uint32_t firmware;
    std::uint32_t loader;
  };
  // Version triples pack as 0x01 followed by one byte per part: "3.5.1" gives 0x1030501. The
  // stationary terminal gives no loader and expects 0x1000000; the partner brand turns type 530
  // into 531.
  for (const Case& c : {Case{"maker", "C000000000000005", 5, 530, 0x1030501, 0x1010203},
                        Case{"partner", "C000000000000006", 6, 531, 0x1030501, 0x1010203},
                        Case{"stationary", "C000000000000007", 7, 7000, 0x1020100, 0x1000000}}) {
    const Versions v = QueryVersions(c.id);
    EXPECT_EQ(v.result, 0u) << c.id;
    EXPECT_EQ(v.terminal, c.terminal) << c.id;
    EXPECT_EQ(v.type, c.type) << c.id;
    EXPECT_EQ(v.firmware, c.firmware) << c.id;
    EXPECT_EQ(v.loader, c.loader) << c.id;
    std::vector<std::uint8_t> sent;
    sim.Bus().Inspect(c.name, [&](const sim::Terminal& t) { sent = t.ManufacturerData(); });
    // The data output must equal, byte for byte, the manufacturer data that the simulated terminal
    // sent.
    EXPECT_EQ(std::string(v.data.data()), std::string(sent.begin(), sent.end())) << c.id;
  }
  EXPECT_TRUE(sim.AllCtApiClosed());
}

TEST(VersionQuery, ComTerminalWhoseManufacturerDataHasNoVersionPart) {
  SimAttachments sim(Scenario({ComTerminal(
      "old", "C000000000000005", 5,
      R"("product":"NOVTM VOXA 520 V.04.10","bcdDevice":1040,)" + ManufacturerHex('5', '2', false))}));
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  const Versions v = QueryVersions("C000000000000005");
  EXPECT_EQ(v.result, 0u);
  EXPECT_EQ(v.terminal, 5);
  EXPECT_EQ(v.type, 520);          // from the terminal type characters
  EXPECT_EQ(v.firmware, 0x0410u);  // bcdDevice
  EXPECT_EQ(v.loader, 0x0410u);    // the product text's BCD version
  EXPECT_EQ(v.data[0], 'F');
}

// ---- Source 3: CT-API by interface path ------------------------------------------

TEST(VersionQuery, NetworkTerminalFoundOnlyByItsPath) {
  struct Case {
    const char* title;
    std::string data;
    std::int32_t type;
  };
  // A new SimAttachments is built on each pass, so each case starts from its own single-terminal
  // scenario.
  for (const Case& c : {Case{"stationary", ManufacturerHex('7', '0', false), 7000},
                        Case{"mobile", ManufacturerHex('5', '9', false), 500},
                        Case{"short", ManufacturerHex('5', '3', false, 13), 0},  // malformed, not untagged
                        Case{"untagged", R"("manufacturerData":"4146")", 0}}) {
    // The terminal refuses its serial number, so only the path names it.
    SimAttachments sim(Scenario({NetworkTerminal("lan", "ABCDEF0123456789", R"({"dhcp":true,"dhcpServer":"@NET@1"})",
                                                 c.data + R"(,"faults":{"unreadableSerial":true})")}));
    ASSERT_TRUE(sim.Ready()) << sim.Error();
    // The lower-case id must match the upper-case serial through the interface path, because the
    // terminal refuses to give its serial.
    const Versions v = QueryVersions("abcdef0123456789");
    EXPECT_EQ(v.result, 0u) << c.title;
    // Whatever the data, this source reports terminal 0x4600 and all-ones versions; only the type
    // differs between cases: 7000, 500 for '5','9', and 0 for both the short and the untagged
    // data.
    EXPECT_EQ(v.terminal, 0x4600) << c.title;
    EXPECT_EQ(v.type, c.type) << c.title;
    EXPECT_EQ(v.firmware, 0xFFFFFFFFu) << c.title;
    EXPECT_EQ(v.loader, 0xFFFFFFFFu) << c.title;
    EXPECT_TRUE(sim.AllCtApiClosed()) << c.title;
  }
}

// ---- Source 4: vendor driver, DFU mode -----------------------------------------------

TEST(VersionQuery, DfuModeProductTexts) {
  struct Case {
    const char* product;
    std::int32_t type;
    std::uint32_t firmware;
    std::uint32_t loader;
  };
  for (const Case& c : {
           // "V 1.0.4" gives the loader 0x1010004 and "V.3.2.0" gives the firmware 0x1030200.
           // Lower-case text also parses, and a two-part "v 1.2" loader packs as plain 0x0102.
           Case{"NOVTM VOXA 530 M DFU V 1.0.4 V.3.2.0", 530, 0x1030200, 0x1010004},
           Case{"DEZRV VOXA 530 M DFU V 1.0.4 V.3.2.0", 531, 0x1030200, 0x1010004},
           Case{"novtm voxa 520 dfu v 1.2 v.3.4.5", 520, 0x1030405, 0x0102},
           Case{"XYZ DFU V 1.0.4 V.3.2.0", 0, 0x1030200, 0x1010004},
           Case{"NOVTM VOXA 520 DFU V.03.20", 0, 0x0320, 0x0104},        // no "V ": BCD and bcdDevice
           Case{"NOVTM VOXA 530 DFU V 1.0.4", kUnwrittenType, kUnwritten, kUnwritten},  // no "V." version
       }) {
    // The DFU descriptor carries bcdDevice 260 (0x0104); the "V.03.20" case expects it as the
    // loader.
    SimAttachments sim(Scenario({DriverTerminal(
        "dfu", "D000000000000001",
        std::string(R"("faults":{"startState":"dfuIDLE"},"dfu":{"bcdDevice":260,"product":")") + c.product + R"("})")}));
    ASSERT_TRUE(sim.Ready()) << sim.Error();
    const Versions v = QueryVersions("D000000000000001");
    EXPECT_EQ(v.result, 0u) << c.product;
    EXPECT_EQ(v.type, c.type) << c.product;
    EXPECT_EQ(v.firmware, c.firmware) << c.product;
    EXPECT_EQ(v.loader, c.loader) << c.product;
    EXPECT_EQ(v.terminal, 0) << c.product;
    EXPECT_TRUE(v.DataUnwritten()) << c.product;
    EXPECT_TRUE(sim.AllDriverHandlesClosed()) << c.product;
  }
}

TEST(VersionQuery, DfuModeTerminalWithoutProductTextIsNotFound) {
  SimAttachments sim(Scenario({DriverTerminal(
      "dfu", "D000000000000001", R"("faults":{"startState":"dfuIDLE","unreadableProduct":true})")}));
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  // A DFU-mode terminal with no readable product text gives the same code as a serial that matches
  // no terminal.
  EXPECT_EQ(QueryVersions("D000000000000001").result, 0xDF550006u);
  EXPECT_TRUE(sim.AllDriverHandlesClosed());
}

// ---- Arguments and device ids ------------------------------------------------------

TEST(VersionQuery, ArgumentsAndIds) {
  SimAttachments sim(Scenario({DriverTerminal("usb", "ABCDEF0000000001", R"("product":"NOVTM VOXA 530 V.03.20")")}));
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  EXPECT_EQ(QueryVersions("abcdef0000000001").result, 0u);
  // A length of 17 rejects the 17-character id, while a length of 16 reads only the first 16
  // characters, so the trailing 'X' is ignored and the terminal is found.
  EXPECT_EQ(QueryVersions("ABCDEF0000000001X", 17).result, 0xDF550002u);
  EXPECT_EQ(QueryVersions("ABCDEF0000000001X", 16).firmware, 0x0320u);
  EXPECT_EQ(QueryVersions(nullptr).result, 0xDF550002u);
  EXPECT_EQ(QueryVersions("ABCDEF0000000002").result, 0xDF550006u);

  std::uint32_t firmware = kUnwritten, loader = kUnwritten;
  std::int32_t type = kUnwrittenType;
  std::uint16_t terminal = kUnwrittenTerminal;
  std::array<char, 130> data{};
  // A null pointer for any output, data included, gives 0xFFFFFFFF rather than the argument code
  // that a null id gives. The two checks after these calls show that nothing was written.
  EXPECT_EQ(GetwBCDDeviceFWVersion("ABCDEF0000000001", 16, &firmware, &loader, &type, &terminal, nullptr), 0xFFFFFFFFu);
  EXPECT_EQ(GetwBCDDeviceFWVersion(nullptr, 17, nullptr, &loader, &type, &terminal, data.data()), 0xFFFFFFFFu);
  EXPECT_EQ(firmware, kUnwritten);
  EXPECT_EQ(terminal, kUnwrittenTerminal);
}

// ---- GetDFUAttributes ------------------------------------------------------------

std::uint32_t Attributes(const char* id, std::uint32_t& attributes) {
  attributes = kUnwritten;
  return GetDFUAttributes(id, static_cast<std::uint32_t>(std::strlen(id)), &attributes);
}

TEST(DfuAttributes, FromTheDriverInEitherModeOrFromTheCtApiTerminalWithTheSerial) {
  SimAttachments sim(Scenario({
      DriverTerminal("normal", "D000000000000001", R"("dfu":{"attributes":11})"),
      DriverTerminal("dfu", "D000000000000002", R"("dfu":{"attributes":5},"faults":{"startState":"dfuIDLE"})"),
      ComTerminal("three", "C000000000000003", 3, R"("dfu":{"attributes":7})"),
      ComTerminal("seven", "C000000000000007", 7, R"("dfu":{"attributes":11})"),
  }));
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  struct Case {
    const char* id;
    std::uint32_t attributes;
  };
  // Half of these ids are in lower case; attributes come from the driver in normal or DFU mode, or
  // from the CT-API terminal with that serial.
  for (const Case& c : {Case{"D000000000000001", 11}, Case{"d000000000000002", 5}, Case{"C000000000000007", 11},
                        Case{"c000000000000003", 7}}) {
    std::uint32_t attributes = 0;
    EXPECT_EQ(Attributes(c.id, attributes), 0u) << c.id;
    EXPECT_EQ(attributes, c.attributes) << c.id;
  }
  EXPECT_TRUE(sim.AllDriverHandlesClosed());
  EXPECT_TRUE(sim.AllCtApiClosed());
}

TEST(DfuAttributes, RefusedDescriptorMissingTerminalAndBadArguments) {
  SimAttachments sim(
      Scenario({DriverTerminal("refuses", "D000000000000001", R"("faults":{"noFunctionalDescriptor":true})")}));
  ASSERT_TRUE(sim.Ready()) << sim.Error();
  std::uint32_t attributes = 0;
  EXPECT_EQ(Attributes("D000000000000001", attributes), 0xDF550007u);
  EXPECT_EQ(Attributes("D000000000000009", attributes), 0xDF550006u);
  // The failed lookup left attributes at the marker that Attributes set before the call.
  EXPECT_EQ(attributes, kUnwritten);
  EXPECT_EQ(Attributes("D0000000000000011", attributes), 0xDF550002u);
  // Here a null id or a null output pointer gives 0xDF550002, unlike GetwBCDDeviceFWVersion, which
  // returns 0xFFFFFFFF for a null output.
  EXPECT_EQ(GetDFUAttributes(nullptr, 16, &attributes), 0xDF550002u);
  EXPECT_EQ(GetDFUAttributes("D000000000000001", 16, nullptr), 0xDF550002u);
  EXPECT_TRUE(sim.AllDriverHandlesClosed());
}

}  // namespace
}  // namespace pxt_test
