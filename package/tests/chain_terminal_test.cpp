// The first step of a run: the terminal's fresh answer taken into its values.
#include <gtest/gtest.h>

#include "chain_fixtures.h"

namespace {

constexpr uint32_t kDottedFlag = DOTTED_VERSION_FLAG;

// Manufacturer data as a terminal reports it: 'F', the 0xD7 tag at 17 and a
// five-digit build number at 68.
std::string ManufacturerData(const char* build, char tag = static_cast<char>(0xD7)) {
  // 90 characters, so index 17 and indexes 68 to 72 exist. replace writes the five build
  // characters in place.
  std::string data(90, '0');
  data[0] = 'F';
  data[17] = tag;
  data.replace(68, 5, build);
  return data;
}

TEST(ApplyTerminalVersionsTest, Table) {
  using chainfix::BcdTerminal;
  using chainfix::DottedTerminal;
  struct Case {
    const char* what;
    ChainTerminal terminal;
    ReportedVersions reported;
    uint32_t result;
    int32_t deviceTypeCode;
    uint32_t buildNumber;
    uint16_t firmwareBcd;
    uint16_t loaderBcd;
    const char* line;
  };
  // The stale 99 shows that each call takes the build from the current data, or 0 when there is
  // none.
  ChainTerminal dotted = DottedTerminal(ppu::DottedVersion(3, 5, 1), ppu::DottedVersion(1, 0, 4));
  dotted.manufacturerData = ManufacturerData("02207");
  dotted.terminalBuildNumber = 99;  // an earlier terminal's
  ChainTerminal dottedNoTag = dotted;
  dottedNoTag.manufacturerData = ManufacturerData("02207", 'x');
  ChainTerminal loaderOnly = DottedTerminal(0, ppu::DottedVersion(1, 0, 4));
  ChainTerminal noVersions = DottedTerminal(0, 0);
  ChainTerminal bcd = BcdTerminal(0x0319, 0x0101);
  bcd.deviceTypeCode = 530;
  // Reported dotted versions carry DOTTED_VERSION_FLAG on top of the packed version.
  const uint32_t fw = kDottedFlag | ppu::DottedVersion(3, 5, 1);
  // Dotted terminals report 531 and 521 and are stored as 530 and 520; 0 keeps the code, and a BCD
  // terminal's 7000 replaces it. "02207" becomes build 2207 only with the tag present and firmware
  // reported. BCD firmware replaces the old only when nonzero. A loader that is not BCD, such as
  // 0x0A05 or 0xFFFFFFFF, is stored as 0. Firmware 0xFFFF fails with an empty line.
  const Case cases[] = {
      {"dotted, partner brand code 531", dotted, {fw, kDottedFlag | 0x10004u, 531}, 0, 530, 2207, 0, 0,
       "\n\n Firmware Version: V 3.5.1"},
      {"dotted, code 521", dotted, {fw, 0, 521}, 0, 520, 2207, 0, 0, "\n\n Firmware Version: V 3.5.1"},
      {"dotted, no type reported keeps the code", dotted, {fw, 0, 0}, 0, 530, 2207, 0, 0,
       "\n\n Firmware Version: V 3.5.1"},
      {"dotted, no firmware reported: build unknown", dotted, {0, 0, 530}, 0, 530, 0, 0, 0,
       "\n\n Firmware Version: V 3.5.1"},
      {"dotted, no build in the data", dottedNoTag, {fw, 0, 530}, 0, 530, 0, 0, 0,
       "\n\n Firmware Version: V 3.5.1"},
      {"dotted, loader only", loaderOnly, {fw, 0, 0}, 0, 530, 0, 0, 0, "\n\n Loader Version: V 1.0.4"},
      {"dotted, no versions", noVersions, {fw, 0, 0}, 0, 530, 0, 0, 0, ""},
      {"BCD versions replace", bcd, {0x0320, 0x0105, 0}, 0, 530, 0, 0x0320, 0x0105, "\n\n Firmware Version: V3.20 "},
      {"BCD, no firmware keeps the old", bcd, {0, 0, 0}, 0, 530, 0, 0x0319, 0, "\n\n Firmware Version: V3.19 "},
      {"BCD loader not BCD", bcd, {0x1205, 0x0A05, 7000}, 0, 7000, 0, 0x1205, 0, "\n\n Firmware Version: V12.05 "},
      {"BCD loader unreadable", bcd, {0x0320, 0xFFFFFFFFu, 0}, 0, 530, 0, 0x0320, 0, "\n\n Firmware Version: V3.20 "},
      {"BCD firmware without version", bcd, {0xFFFF, 0x0105, 0}, UPG_E_GENERIC, 530, 0, 0xFFFF, 0x0105, ""},
  };
  for (const Case& c : cases) {
    ChainTerminal terminal = c.terminal;
    // The line is replaced on every call, and left empty when no version is known or the call
    // fails.
    std::string line = "old line";
    EXPECT_EQ(ApplyTerminalVersions(c.reported, &terminal, &line), c.result) << c.what;
    EXPECT_EQ(terminal.deviceTypeCode, c.deviceTypeCode) << c.what;
    EXPECT_EQ(line, c.line) << c.what;
    if (terminal.dottedTerminal) {
      EXPECT_EQ(terminal.terminalBuildNumber, c.buildNumber) << c.what;
      // A dotted terminal's versions come from its product text, not from here.
      EXPECT_EQ(terminal.terminalFirmwareDotted, c.terminal.terminalFirmwareDotted) << c.what;
    } else {
      EXPECT_EQ(terminal.terminalFirmwareBcd, c.firmwareBcd) << c.what;
      EXPECT_EQ(terminal.terminalLoaderBcd, c.loaderBcd) << c.what;
    }
  }
  ChainTerminal terminal;
  std::string line;
  // A null terminal or a null line is UPG_E_GENERIC.
  EXPECT_EQ(ApplyTerminalVersions({}, nullptr, &line), UPG_E_GENERIC);
  EXPECT_EQ(ApplyTerminalVersions({}, &terminal, nullptr), UPG_E_GENERIC);
}

TEST(DeviceIdListedTest, FoundIgnoringCaseWithinAnId) {
  const std::vector<std::string> ids = {"0123456789ABCDEF", "00a1b2c3d4e5f601"};
  // Case is ignored in both directions.
  EXPECT_TRUE(DeviceIdListed(ids, "0123456789abcdef"));
  EXPECT_TRUE(DeviceIdListed(ids, "00A1B2C3D4E5F601"));
  EXPECT_TRUE(DeviceIdListed(ids, "89ABCDEF"));  // occurs within the row's id
  EXPECT_FALSE(DeviceIdListed(ids, "77AA00BB11CC22DD"));
  // An empty list and a null id both give false rather than failing.
  EXPECT_FALSE(DeviceIdListed({}, "0123456789ABCDEF"));
  EXPECT_FALSE(DeviceIdListed(ids, nullptr));
}

}  // namespace
