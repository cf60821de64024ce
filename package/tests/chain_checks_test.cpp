// Product and catalog version decisions over a package and a terminal.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "package/chain_checks.h"

namespace {

TEST(CheckProductTest, TerminalTypeAgainstTheDeviceTypeCode) {
  struct Case {
    const char* what;
    bool partnerBrand;
    bool dotted;
    const char* manufacturerData;
    const char* terminalType;
    int32_t code;
    uint32_t result;
    int32_t codeAfter;
  };
  const char* series5 = "F0000000005 rest of the data";  // '5' at 10, blank at 11
  // Per row: brand and dotted flags, manufacturer data, the catalog's terminal type, the code
  // passed in, the expected result, and the code afterwards. "0x212" and "01022" both equal 530,
  // so the type text is read with C base prefixes. A BCD terminal with '5' and a blank in its data
  // has its code lowered to 520, so only "520" then matches. A dotted terminal keeps 530.
  const Case cases[] = {
      {"decimal", false, true, "", "530", 530, 0, 530},
      {"hexadecimal", false, true, "", "0x212", 530, 0, 530},
      {"octal", false, true, "", "01022", 530, 0, 530},
      {"other model", false, true, "", "7000", 530, UPG_E_PRODUCT, 530},
      {"partner brand never", true, true, "", "530", 530, UPG_E_PRODUCT, 530},
      {"no terminal type", false, true, "", nullptr, 530, UPG_E_PRODUCT, 530},
      {"BCD series 5 counts as 520", false, false, series5, "520", 530, 0, 520},
      {"BCD series 5 is not 530", false, false, series5, "530", 530, UPG_E_PRODUCT, 520},
      {"dotted keeps its code", false, true, series5, "530", 530, 0, 530},
      {"no blank after the 5", false, false, "F00000000055", "530", 530, 0, 530},
  };
  for (const Case& c : cases) {
    CatalogRecord catalog{};
    // type owns the text, so terminalType points into storage that outlives the call. A null row
    // value leaves terminalType null.
    std::string type = c.terminalType != nullptr ? c.terminalType : "";
    catalog.terminalType = c.terminalType != nullptr ? type.data() : nullptr;
    int32_t code = c.code;
    // A partner brand fails even when the type matches.
    EXPECT_EQ(CheckProduct(c.partnerBrand, c.dotted, c.manufacturerData, &catalog, &code), c.result) << c.what;
    EXPECT_EQ(code, c.codeAfter) << c.what;
  }
}

TEST(CheckCatalogVersionTest, CatalogVersionAgainstTheFirstFirmwareImage) {
  ppu::ImageSpec ppuSpec;
  ppuSpec.firmwareVersion = ppu::DottedVersion(3, 20, 1);
  ppuSpec.buildNumber = 4711;
  ppu::ImageSpec olderSpec;
  olderSpec.layout = ppu::ImageLayout::Older0;
  ppu::ImageSpec otherKind = ppuSpec;
  // headerWord changes the test image's header. One value yields a format error, the other a
  // catalog-version error.
  otherKind.headerWord = 0x00010300u;
  ppu::ImageSpec otherFormat = ppuSpec;
  otherFormat.headerWord = 0x00020100u;
  struct Case {
    const char* version;
    const ppu::ImageSpec* image;
    uint32_t result;
  };
  // Only "2.0", "02" and "2" with a PPU-header image pass. "2" with an older layout, "1" with a
  // PPU image, and the first changed header are UPG_E_FORMAT. Everything else is
  // UPG_E_CATALOG_VERSION, including "1" with an older layout, unreadable or missing versions, and
  // no Firmware entry.
  const Case cases[] = {
      {"2.0", &ppuSpec, 0},
      {"02", &ppuSpec, 0},
      {"2", &olderSpec, UPG_E_FORMAT},
      {"1", &ppuSpec, UPG_E_FORMAT},
      {"1", &olderSpec, UPG_E_CATALOG_VERSION},
      {"3", &ppuSpec, UPG_E_CATALOG_VERSION},
      {"x", &ppuSpec, UPG_E_CATALOG_VERSION},
      {nullptr, &ppuSpec, UPG_E_CATALOG_VERSION},
      {"2", &otherKind, UPG_E_FORMAT},
      {"2", &otherFormat, UPG_E_CATALOG_VERSION},
      {"2", nullptr, UPG_E_CATALOG_VERSION},  // no Firmware entry
  };
  for (const Case& c : cases) {
    std::string version = c.version != nullptr ? c.version : "";
    CatalogRecord catalog{};
    catalog.catalogVersion = c.version != nullptr ? version.data() : nullptr;
    ppu::Bytes image = ppu::MakeTestImage(c.image != nullptr ? *c.image : ppuSpec);
    // Without an image spec the only entry is typed Bootloader, so no Firmware entry is found even
    // though an image is attached.
    EntryInfo info{nullptr, nullptr, const_cast<char*>(c.image != nullptr ? "Firmware" : "Bootloader")};
    PackageEntry entry{};
    entry.data = image.data();
    entry.size = static_cast<int32_t>(image.size());
    entry.info = &info;
    EntryNode node{&entry, nullptr};
    // text starts non-empty to show that the check empties it on failure and overwrites it on
    // success.
    std::string text = "old";
    uint32_t build = 0;
    EXPECT_EQ(CheckCatalogVersion(&catalog, &node, &text, &build), c.result) << version;
    // Firmware 3.20.1 is written as zero-padded three-digit fields: "003.020.001".
    EXPECT_EQ(text, c.result == 0 ? "003.020.001" : "") << version;
    if (c.result == 0) {
      // The build is only compared on success; its value after a failure is not tested.
      EXPECT_EQ(build, 4711u);
    }
  }
}

}  // namespace
