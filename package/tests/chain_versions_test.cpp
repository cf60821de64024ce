// The terminal's loader and firmware against the catalog's supported lists.
#include <gtest/gtest.h>

#include "chain_fixtures.h"

namespace {

using chainfix::BcdTerminal;
using chainfix::Catalog;
using chainfix::DottedTerminal;

TEST(CheckSupportedVersionsTest, LoaderTriples) {
  struct Case {
    const char* what;
    ChainTerminal terminal;
    std::vector<std::string> loaders;
    bool supported;
  };
  const ChainTerminal dotted = DottedTerminal(ppu::DottedVersion(3, 5, 1), ppu::DottedVersion(1, 2, 3));
  const ChainTerminal bcd = BcdTerminal(0x0320, 0x0105);
  // A dotted loader matches only a three-part text with the same numbers, and leading zeros are
  // allowed. BCD 0x0105 matches "1.5" and "1.05" but not a third part, "1.50" or "10.5", since
  // each byte is compared as a number.
  const Case cases[] = {
      {"dotted 1.2.3 listed", dotted, {"1.2.3"}, true},
      {"dotted 1.2.3 against 1.2 (patch absent)", dotted, {"1.2"}, false},
      {"dotted 1.2.3 among others", dotted, {"0.9.9", "1.2.3", "2.0.0"}, true},
      {"dotted 1.2.3 against 001.002.003", dotted, {"001.002.003"}, true},
      {"BCD 0x0105 against 1.5", bcd, {"1.5"}, true},
      {"BCD 0x0105 against 1.05", bcd, {"1.05"}, true},
      {"BCD 0x0105 against 1.5.0", bcd, {"1.5.0"}, false},
      {"BCD 0x0105 against 1.50", bcd, {"1.50"}, false},
      {"BCD 0x0105 against 10.5", bcd, {"10.5"}, false},
      {"empty list", dotted, {}, false},
  };
  for (const Case& c : cases) {
    // Both the dotted 3.5.1 and the BCD 3.20 are listed, so the firmware check passes and every
    // row returns 0.
    Catalog catalog("530", c.loaders, {"3.5.1", "3.20"});
    ChainTerminal terminal = c.terminal;
    LoaderState loader{true, false};  // an earlier run's result must not count
    EXPECT_EQ(CheckSupportedVersions(catalog.get(), &terminal, &loader), 0u) << c.what;
    EXPECT_EQ(loader.loaderSupported, c.supported) << c.what;
    // Afterwards loaderUpdateNeeded is the opposite of loaderSupported in every row.
    EXPECT_EQ(loader.loaderUpdateNeeded, !c.supported) << c.what;
  }
}

TEST(CheckSupportedVersionsTest, FirmwareTriples) {
  struct Case {
    const char* what;
    ChainTerminal terminal;
    std::vector<std::string> firmware;
    uint32_t result;
    const char* firmwareText;  // the terminal's text afterwards
  };
  ChainTerminal textOnly = DottedTerminal(0, ppu::DottedVersion(1, 0, 4));
  textOnly.terminalFirmwareText = "003.005.001";
  const ChainTerminal loaderStandsIn = DottedTerminal(0, ppu::DottedVersion(1, 0, 4));
  const ChainTerminal dotted = DottedTerminal(ppu::DottedVersion(3, 5, 1), ppu::DottedVersion(1, 0, 4));
  const ChainTerminal bcd = BcdTerminal(0x0320, 0x0105);
  const ChainTerminal notBcd = BcdTerminal(0x0A20, 0x0105);
  // A dotted terminal without a firmware version uses its firmware text if set, otherwise its
  // loader version. For a BCD terminal the text is both bytes as three-digit fields plus "---", so
  // 0x0A20 gives "00a.020.---", and a byte that is not BCD matches nothing.
  const Case cases[] = {
      {"dotted listed", dotted, {"3.5.1"}, 0, ""},
      {"dotted against a two-part text", dotted, {"3.5"}, UPG_E_VERSION, ""},
      {"dotted without version uses its text", textOnly, {"3.5.1"}, 0, "003.005.001"},
      {"dotted without firmware: the loader stands in", loaderStandsIn, {"1.0.4"}, 0, ""},
      {"BCD 0x0320 against 3.20", bcd, {"3.5.1", "3.20"}, 0, "003.020.---"},
      {"BCD 0x0320 against 3.2", bcd, {"3.2"}, UPG_E_VERSION, "003.020.---"},
      {"BCD 0x0320 against 3.20.0", bcd, {"3.20.0"}, UPG_E_VERSION, "003.020.---"},
      {"BCD firmware that is not BCD matches nothing", notBcd, {"9999.20", "0.20"}, UPG_E_VERSION, "00a.020.---"},
      {"empty list", dotted, {}, UPG_E_VERSION, ""},
  };
  for (const Case& c : cases) {
    Catalog catalog("530", {"1.0.4"}, c.firmware);
    ChainTerminal terminal = c.terminal;
    LoaderState loader;
    EXPECT_EQ(CheckSupportedVersions(catalog.get(), &terminal, &loader), c.result) << c.what;
    // Dotted rows with a firmware version, or using the loader, leave the text empty.
    EXPECT_EQ(terminal.terminalFirmwareText, c.firmwareText) << c.what;
  }
}

// Any null argument is UPG_E_GENERIC.
TEST(CheckSupportedVersionsTest, MissingArguments) {
  Catalog catalog("530", {}, {});
  ChainTerminal terminal;
  LoaderState loader;
  EXPECT_EQ(CheckSupportedVersions(nullptr, &terminal, &loader), UPG_E_GENERIC);
  EXPECT_EQ(CheckSupportedVersions(catalog.get(), nullptr, &loader), UPG_E_GENERIC);
  EXPECT_EQ(CheckSupportedVersions(catalog.get(), &terminal, nullptr), UPG_E_GENERIC);
}

}  // namespace
