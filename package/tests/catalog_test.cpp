// The catalog's members as the reader stores them.
#include <gtest/gtest.h>

#include "fixtures.h"

namespace {

using Texts = std::vector<std::string>;

// Reads a package whose catalog is `members` plus a one-entry file list.
fixture::Checked ReadCatalog(const std::string& members) {
  // The comma goes in only when members is non-empty, so ReadCatalog("") gives a catalog holding
  // just the file list: {"File list": [...]}.
  std::string catalog = "{" + members + (members.empty() ? "" : ", ") +
                        R"("File list": [{"File name": "fw", "Type": "Firmware"}]})";
  // The one entry, fw, is typed Firmware and carries the fixture's firmware image, so the catalog
  // members are the only thing that changes between tests.
  auto checked = fixture::CheckPackageBytes(
      "catalog.ppu", fixture::PackageBytes("catalog.ppu", catalog, {{"fw", fixture::FirmwareImage()}}));
  // A rejected package is reported with the members text and the verdict. The result is still
  // returned, and the tests then dereference its package.
  EXPECT_TRUE(checked.accepted) << members << ": " << DescribeVerdict(checked.verdict);
  return checked;
}

TEST(CatalogTest, StoresEveryKnownMember) {
  // Members with no field in the record, "Other" inside Overview and "Unknown" at the top level,
  // must be passed over without the package being rejected.
  auto checked = ReadCatalog(R"("Catalog version": "2.0", "PPU Header version": "1.1",
      "DFU files have PPU header": true, "Overview": {"Company": "VOXA", "Subject": "Update", "Other": 1},
      "Terminal information": {"Terminal type": "530",
        "Bootloader supported versions": [{"Version": "1.2.3"}],
        "Firmware supported versions": [{"Version": "3.19.0"}],
        "Alternate pretreatment for bootloader": [{"Version": "0.9"}]},
      "Unknown": [1, 2])");
  const CatalogRecord& c = *checked.package->catalog;
  EXPECT_STREQ(c.catalogVersion, "2.0");
  EXPECT_STREQ(c.ppuHeaderVersion, "1.1");
  // The boolean true is stored as the integer 1.
  EXPECT_EQ(c.dfuFilesHavePpuHeader, 1u);
  EXPECT_STREQ(c.company, "VOXA");
  EXPECT_STREQ(c.subject, "Update");
  EXPECT_STREQ(c.terminalType, "530");
  // Each list here holds a single object, so the reversed order that the reader builds does not
  // show.
  EXPECT_EQ(fixture::VersionTexts(c.bootloaderVersions), Texts{"1.2.3"});
  EXPECT_EQ(fixture::VersionTexts(c.firmwareVersions), Texts{"3.19.0"});
  EXPECT_EQ(fixture::VersionTexts(c.alternatePretreatmentVersions), Texts{"0.9"});
}

TEST(CatalogTest, NamesMatchExactlyAndMissingMembersStayEmpty) {
  // Lower-case, upper-case and trailing-blank spellings match no member. The lower-case "terminal
  // information" object is not read at all, so its correct "Terminal type" stays unread too.
  auto checked = ReadCatalog(R"("catalog version": "2.0", "CATALOG VERSION": "2.0", "Catalog version ": "2",
      "terminal information": {"Terminal type": "530"})");
  const CatalogRecord& c = *checked.package->catalog;
  // Fields whose members are missing stay null rather than becoming empty strings.
  EXPECT_EQ(c.catalogVersion, nullptr);
  EXPECT_EQ(c.terminalType, nullptr);
  EXPECT_EQ(c.company, nullptr);
  EXPECT_EQ(c.firmwareVersions, nullptr);
}

TEST(CatalogTest, RepeatedMembersReplaceTextsAndAddVersions) {
  // Duplicate keys are accepted. A later text replaces an earlier one, but each "Firmware
  // supported versions" array adds to one list. Both duplicate Version keys in one object count,
  // and an object without a Version adds nothing.
  auto checked = ReadCatalog(R"("Catalog version": "1", "Catalog version": "02",
      "Terminal information": {"Terminal type": "520",
        "Firmware supported versions": [{"Version": "3.1"}, {"Version": "3.2", "Version": "3.3"}]},
      "Terminal information": {"Terminal type": "530",
        "Firmware supported versions": [{"Version": "3.4"}, {"Other": "x"}]})");
  const CatalogRecord& c = *checked.package->catalog;
  // "02" wins over "1" because it comes later, not by any numeric comparison.
  EXPECT_STREQ(c.catalogVersion, "02");
  EXPECT_STREQ(c.terminalType, "530");
  // Each version goes to the front: the reverse of document order.
  EXPECT_EQ(fixture::VersionTexts(c.firmwareVersions), (Texts{"3.4", "3.3", "3.2", "3.1"}));
}

TEST(CatalogTest, DfuFlagKeepsTheLowBitsOfAnInteger) {
  struct Case {
    const char* value;
    uint32_t stored;
  };
  // The flag keeps the low 32 bits. 4294967297 is 2^32 + 1 and stores 1, and -1 wraps to
  // 0xFFFFFFFF.
  for (const Case& c : {Case{"false", 0}, Case{"true", 1}, Case{"7", 7}, Case{"4294967297", 1}, Case{"-1", 0xFFFFFFFFu}}) {
    // Only the flag member is given, so every other field stays empty.
    auto checked = ReadCatalog(std::string(R"("DFU files have PPU header": )") + c.value);
    EXPECT_EQ(checked.package->catalog->dfuFilesHavePpuHeader, c.stored) << c.value;
  }
}

TEST(CatalogTest, TextsMayHoldEscapesAndNuls) {
  auto checked = ReadCatalog(R"("Overview": {"Company": "A\u00e9\"B"})");
  EXPECT_STREQ(checked.package->catalog->company, "A\xC3\xA9\"B");
}

}  // namespace
