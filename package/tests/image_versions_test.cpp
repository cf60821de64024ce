// Version fields of firmware images, BCD values, version texts and the build
// number of a terminal's manufacturer data.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.h"
#include "package/image_versions.h"
#include "package/version_texts.h"

namespace {

// Shorthand for an absent version part, which keeps the table readable.
constexpr uint16_t X = VERSION_PART_ABSENT;

// The entry points into the caller's vector without copying it, so the vector must outlive the
// entry and must not be resized while the entry is in use. All other fields are zeroed.
PackageEntry EntryOf(ppu::Bytes& image, EntryInfo* info = nullptr) {
  PackageEntry entry{};
  entry.data = image.data();
  entry.size = static_cast<int32_t>(image.size());
  entry.info = info;
  return entry;
}

TEST(ParseVersionTextTest, Table) {
  struct Case {
    const char* text;
    VersionTriple triple;
  };
  // These cases pin the parser's rules. A single number gives nothing, anything after the third
  // part is ignored, and a part that is not a number leaves it and every later part absent. 99999
  // in the second part comes back as 34463 (99999 − 65536), and "1234" in the first part keeps
  // only 123.
  const Case cases[] = {
      {"1.2.3", {1, 2, 3}},          {"3.19", {3, 19, X}},         {"003.019.---", {3, 19, X}},
      {"1234.5.6", {123, 5, 6}},     {"1..3", {1, X, 3}},          {"1.x.3", {1, X, X}},
      {"10", {X, X, X}},             {"12.345.67890", {12, 345, 6789}}, {".1.2", {X, X, X}},
      {"1.", {1, X, X}},             {"1.2.", {1, 2, X}},          {"a.1", {X, X, X}},
      {"1.2.3.4", {1, 2, X}},        {"1.99999", {1, 34463, X}},   {"", {X, X, X}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseVersionText(c.text), c.triple) << c.text;
  EXPECT_EQ(ParseVersionText(nullptr), (VersionTriple{X, X, X}));
}

TEST(IsBcdTest, EveryDigitNineOrLess) {
  struct Case {
    uint32_t value;
    bool bcd;
  };
  // 0xFFFF0319 counts as BCD, so only the low 16 bits are examined.
  for (const Case& c : {Case{0x0319, true}, Case{0x031A, false}, Case{0xA000, false}, Case{0x9999, true},
                        Case{0x0000, true}, Case{0x00A0, false}, Case{0xFFFF0319, true}})
    EXPECT_EQ(IsBcd(c.value), c.bcd) << std::hex << c.value;
}

TEST(ReadBuildNumberTest, Table) {
  // A valid text: 80 characters with 'F' first, the byte 0xD7 at 17, and the five digits 00042 at
  // 68 to 72.
  std::string good(80, 'x');
  good[0] = 'F';
  good[17] = static_cast<char>(0xD7);
  good.replace(68, 5, "00042");
  struct Case {
    std::string text;
    int32_t result;
  };
  std::string noF = good, noMark = good, shortText = good.substr(0, 72), letters = good, longText = good;
  noF[0] = 'G';
  noMark[17] = 'x';
  letters[70] = 'a';
  longText.resize(130, 'x');
  // A missing 'F', a letter among the digits, 72 characters that cut the digits short, 130
  // characters, or just "F" each give -1. A wrong or absent byte at 17 gives -2. The number keeps
  // its 7 on every failure.
  for (const Case& c : {Case{good, 0}, Case{noF, -1}, Case{noMark, -2}, Case{shortText, -1}, Case{letters, -1},
                        Case{longText, -1}, Case{"F", -1}, Case{good.substr(0, 17), -2}}) {
    uint32_t number = 7;
    EXPECT_EQ(ReadBuildNumber(c.text.c_str(), &number), c.result) << c.text.size();
    EXPECT_EQ(number, c.result == 0 ? 42u : 7u);
  }
  // All five digits count, so 99999 is read whole.
  good.replace(68, 5, "99999");
  uint32_t number = 0;
  EXPECT_EQ(ReadBuildNumber(good.c_str(), &number), 0);
  EXPECT_EQ(number, 99999u);
}

TEST(HeaderWordTest, FormatKindAndSelector) {
  struct Case {
    uint32_t word;
    bool ppu;
    uint32_t kind;
    uint32_t selector;
    uint32_t headerResult;
  };
  // 0x00010100 and 0x00010200 carry a PPU header of kind 1 and kind 2. Kind 3 reads as a word but
  // ReadImageHeader refuses it. Without such a header, 0x10 gives layout selector 1.
  const Case cases[] = {
      {0x00010100, true, 1, 0, 0},
      {0x00010200, true, 2, 0, 0},
      {0x00010300, true, 3, 0, UPG_E_FORMAT},
      {0x00000010, false, 0, 1, 0},
      {0x00000000, false, 0, 0, 0},
      {0x00020000, false, 0, 0, 0},  // the catalog check refuses it, the reader reads the older layout
  };
  ppu::Bytes image(1024, 0);
  for (const Case& c : cases) {
    // memcpy stores the word in host byte order, and ReadHeaderWord must give back the same value.
    std::memcpy(image.data(), &c.word, 4);
    uint32_t word = 0;
    ASSERT_EQ(ReadHeaderWord(image.data(), 1024, &word), 0u);
    EXPECT_EQ(word, c.word);
    EXPECT_EQ(HasPpuHeader(word), c.ppu);
    if (c.ppu) EXPECT_EQ(PpuHeaderKind(word), c.kind);
    else EXPECT_EQ(LayoutSelector(word), c.selector);
    ImageHeader header;
    EXPECT_EQ(ReadImageHeader(image.data(), 1024, word, &header), c.headerResult) << std::hex << c.word;
  }
  uint32_t word = 0;
  // A null image is a generic error, and fewer than 4 bytes is a format error.
  EXPECT_EQ(ReadHeaderWord(nullptr, 4, &word), UPG_E_GENERIC);
  EXPECT_EQ(ReadHeaderWord(image.data(), 3, &word), UPG_E_FORMAT);
}

TEST(ImageHeaderTest, ShortImagesAreAnUnexpectedFormat) {
  struct Case {
    uint32_t word;
    int32_t size;
    uint32_t result;
  };
  // Each pair gives the smallest size a layout accepts and that size less one, for example 424 and
  // 391 for kind 1, and 680 and 679 for kind 2.
  const Case cases[] = {
      {0x00010100, 391, UPG_E_FORMAT}, {0x00010100, 424, 0},  // kind 1, full list of 8
      {0x00010200, 679, UPG_E_FORMAT}, {0x00010200, 680, 0},  // kind 2, full list of 8
      {0x00000000, 227, UPG_E_FORMAT}, {0x00000000, 228, 0},  // older layout, selector 0
      {0x00000010, 355, UPG_E_FORMAT}, {0x00000010, 356, 0},  // older layout, selector 1
  };
  for (const Case& c : cases) {
    ppu::Bytes image(static_cast<std::size_t>(c.size), 0x11);  // no zero ends the value list
    std::memcpy(image.data(), &c.word, 4);
    ImageHeader header;
    EXPECT_EQ(ReadImageHeader(image.data(), c.size, c.word, &header), c.result) << std::hex << c.word << " " << c.size;
  }
  // A value list that ends early needs no more bytes than its zero.
  ppu::Bytes image(400, 0);
  // The rest of the image is zero, so the value list ends at once. 396 bytes, under the 424 a full
  // kind-1 list needs, are then enough.
  image[1] = 1;
  image[2] = 1;
  ImageHeader header;
  EXPECT_EQ(ReadImageHeader(image.data(), 396, 0x00010100, &header), 0u);
}

// Every layout, as ppu-pack writes it into a package, read back after the check.
TEST(ImageLayoutTest, EachLayoutReadsBackFromAPackage) {
  // Kind 1 carries eight values and kind 2 two. The two older layouts carry BCD versions and a
  // 16-unit name. All four go through one package, so the test reads them as the check delivered
  // them.
  ppu::ImageSpec kind1;
  kind1.firmwareVersion = ppu::DottedVersion(3, 20, 1);
  kind1.loaderVersion = ppu::DottedVersion(1, 2, 3);
  kind1.buildNumber = 4711;
  kind1.values = {1, 2, 3, 4, 5, 6, 7, 8};
  ppu::ImageSpec kind2 = kind1;
  kind2.layout = ppu::ImageLayout::PpuKind2;
  kind2.values = {9, 10};
  ppu::ImageSpec older0;
  older0.layout = ppu::ImageLayout::Older0;
  older0.firmwareVersion = 0x0319;
  older0.loaderVersion = 0x0105;
  older0.name = u"LOADER-0";
  older0.bcdDevice = 0x0319;
  older0.productId = 0x1301;
  ppu::ImageSpec older1 = older0;
  older1.layout = ppu::ImageLayout::Older1;
  older1.name = u"SIXTEEN-UNITS-XY";

  std::vector<ppu::ImageFile> images = {{"k1", ppu::MakeTestImage(kind1)},
                                        {"k2", ppu::MakeTestImage(kind2)},
                                        {"o0", ppu::MakeTestImage(older0)},
                                        {"o1", ppu::MakeTestImage(older1)}};
  std::string catalog = fixture::Catalog({{"k1", "Firmware"}, {"k2", "Firmware"}, {"o0", "Firmware"}, {"o1", "Firmware"}});
  auto checked = fixture::CheckPackageBytes("layouts.ppu", fixture::PackageBytes("layouts.ppu", catalog, images));
  ASSERT_TRUE(checked.accepted) << DescribeVerdict(checked.verdict);

  struct Expected {
    uint32_t word;
    const char* firmwareText;
    const char* loaderText;
    uint32_t buildNumber;
    std::vector<uint32_t> values;
  };
  // A dotted version reads as three 3-digit parts (3.20.1 as "003.020.001"), and BCD 0x0319 reads
  // as "003.019.---". Kind 1's eight values end with the list's zero, and kind 2's two values are
  // followed by zeros. The older layouts report build number 0 and no values.
  const Expected expected[] = {
      {0x00010100, "003.020.001", "001.002.003", 4711, {1, 2, 3, 4, 5, 6, 7, 8, 0}},
      {0x00010200, "003.020.001", "001.002.003", 4711, {9, 10, 0, 0, 0, 0, 0, 0, 0}},
      {0x00000000, "003.019.---", "001.005.---", 0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {0x00000010, "003.019.---", "001.005.---", 0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  const EntryNode* node = checked.package->entryList;
  for (const Expected& e : expected) {
    ASSERT_NE(node, nullptr);
    const PackageEntry& entry = *node->entry;
    uint32_t word = 0;
    ASSERT_EQ(ReadHeaderWord(entry.data, entry.size, &word), 0u);
    EXPECT_EQ(word, e.word) << entry.name;
    ImageHeader header;
    ASSERT_EQ(ReadImageHeader(entry.data, entry.size, word, &header), 0u) << entry.name;
    EXPECT_EQ(header.firmwareText, e.firmwareText) << entry.name;
    EXPECT_EQ(header.loaderText, e.loaderText) << entry.name;
    EXPECT_EQ(header.buildNumber, e.buildNumber) << entry.name;
    EXPECT_EQ(std::vector<uint32_t>(header.values, header.values + 9), e.values) << entry.name;
    node = node->next;
  }

  // The older layouts through their DFU suffix and name.
  const char16_t* names[] = {u"LOADER-0", u"SIXTEEN-UNITS-X"};  // the 16th unit gives way to the NUL
  // Skips the two PPU entries. Entries keep the order of the image list, so node is now the first
  // older layout.
  node = checked.package->entryList->next->next;
  for (const char16_t* name : names) {
    uint16_t firmware = 0, loader = 0, product = 0;
    uint16_t text[16];
    ASSERT_EQ(ReadImageVersions(node->entry, &firmware, &loader, &product, text), 0u);
    EXPECT_EQ(firmware, 0x0319);
    EXPECT_EQ(loader, 0x0105);
    EXPECT_EQ(product, 0x1301);
    // text holds 16-bit units and is read as char16_t up to its NUL.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text)), name);
    node = node->next;
  }
}

TEST(ReadImageVersionsTest, RefusesShortImagesAndNonBcdVersions) {
  ppu::ImageSpec params;
  params.layout = ppu::ImageLayout::Older0;
  // A non-BCD loader is not an error: the loader comes back as 0 and the call still returns 0.
  params.loaderVersion = 0x01A5;  // not BCD: no loader
  ppu::Bytes image = ppu::MakeTestImage(params);
  PackageEntry entry = EntryOf(image);
  uint16_t firmware = 0, loader = 9, product = 0;
  EXPECT_EQ(ReadImageVersions(&entry, &firmware, &loader, &product, nullptr), 0u);
  EXPECT_EQ(loader, 0);

  // A non-BCD device word is refused, yet the product id is still written, here 0x1300.
  params.bcdDevice = 0x031A;
  image = ppu::MakeTestImage(params);
  entry = EntryOf(image);
  EXPECT_EQ(ReadImageVersions(&entry, &firmware, &loader, &product, nullptr), IMAGE_E_INVALID_DATA);
  EXPECT_EQ(product, 0x1300);

  // A 16-byte entry and a null entry are both refused as invalid files.
  entry.size = 16;
  EXPECT_EQ(ReadImageVersions(&entry, &firmware, &loader, &product, nullptr), IMAGE_E_FILE_INVALID);
  EXPECT_EQ(ReadImageVersions(nullptr, &firmware, &loader, &product, nullptr), IMAGE_E_FILE_INVALID);

  // Long enough for the suffix, too short for the loader word: no loader, no name.
  params.bcdDevice = 0x0319;
  params.bodySize = 100;
  image = ppu::MakeTestImage(params);
  // Keeps the first 100 bytes and the last 16. The suffix still reads, but the loader word and the
  // name are out of reach, so loader becomes 0 and name keeps its 0x41.
  image.erase(image.begin() + 100, image.end() - 16);
  entry = EntryOf(image);
  uint16_t name[16] = {0x41};
  loader = 9;
  EXPECT_EQ(ReadImageVersions(&entry, &firmware, &loader, &product, name), 0u);
  EXPECT_EQ(loader, 0);
  EXPECT_EQ(name[0], 0x41);
}

TEST(TerminalVersionTextTest, DottedFromTheProductTextElseBcd) {
  struct Case {
    const char* productText;
    bool dotted;
    const char* firmwareText;
    const char* text;
  };
  // Only a product text with three dotted numeric parts after "V " gives the dotted form. Two
  // parts, an empty part, a non-digit or an over-long number fall back to the BCD firmware, so
  // 0x0319 becomes "V3.19". Loader 0x0105 adds " + Loader V1.05 ".
  const Case cases[] = {
      {"VOXA 530 V 3.20.1 RTM", true, "003.020.001", "V3.020.001 + Loader V1.05 "},
      {"VOXA 530 V 3.20.1", true, "003.020.001", "V3.020.001 + Loader V1.05 "},
      {"VOXA 500", false, "003.019.---", "V3.19 + Loader V1.05 "},
      {"VOXA V 3.20", false, "003.019.---", "V3.19 + Loader V1.05 "},
      {"VOXA V 3..1", false, "003.019.---", "V3.19 + Loader V1.05 "},
      {"VOXA V .3.1", false, "003.019.---", "V3.19 + Loader V1.05 "},
      {"VOXA V 3.1.x", false, "003.019.---", "V3.19 + Loader V1.05 "},
      {"VOXA V 1234.5.67890", false, "003.019.---", "V3.19 + Loader V1.05 "},
      {"VOXA V ", false, "003.019.---", "V3.19 + Loader V1.05 "},
  };
  for (const Case& c : cases) {
    TerminalVersionResult result = TerminalVersionText(c.productText, 0x0319, 0x0105);
    EXPECT_EQ(result.firmware.dottedTerminal, c.dotted) << c.productText;
    EXPECT_EQ(result.firmware.terminalFirmwareText, c.firmwareText) << c.productText;
    EXPECT_EQ(result.text, c.text) << c.productText;
  }
  // A loader of 0 drops the loader part along with its trailing space.
  EXPECT_EQ(TerminalVersionText("VOXA", 0x0319, 0).text, "V3.19");
}

TEST(EntryVersionTextTest, RunPageTextsOfEachLayout) {
  struct Case {
    ppu::ImageLayout layout;
    uint32_t firmware;
    uint32_t loader;
    const char* text;
    bool loaderOnly;
  };
  // Kind 2 with no firmware gives only the loader text and marks the entry loader-only. Kind 1
  // with both versions at 0 gives "000.000.000", and Older1 with loader 0 gives the firmware
  // alone.
  const Case cases[] = {
      {ppu::ImageLayout::PpuKind1, ppu::DottedVersion(3, 20, 1), ppu::DottedVersion(1, 2, 3),
       "V 3.20.1  + Loader V 1.2.3 ", false},
      {ppu::ImageLayout::PpuKind2, 0, ppu::DottedVersion(1, 2, 3), "Loader V 1.2.3 ", true},
      {ppu::ImageLayout::PpuKind1, 0, 0, "000.000.000", false},
      {ppu::ImageLayout::Older0, 0x0319, 0x0105, "V 3.19  + Loader V 1.5 ", false},
      {ppu::ImageLayout::Older1, 0x0319, 0, "V 3.19 ", false},
  };
  for (const Case& c : cases) {
    ppu::ImageSpec params;
    params.layout = c.layout;
    params.firmwareVersion = c.firmware;
    params.loaderVersion = c.loader;
    ppu::Bytes image = ppu::MakeTestImage(params);
    // The entry's type comes from its info, here "Firmware", and the entry sits in a one-node
    // list.
    EntryInfo info{nullptr, nullptr, const_cast<char*>("Firmware")};
    PackageEntry entry = EntryOf(image, &info);
    EntryNode node{&entry, nullptr};
    EntryVersionResult result = EntryVersionText(&entry, &node);
    EXPECT_EQ(result.code, 0u);
    EXPECT_EQ(result.text, c.text);
    EXPECT_EQ(result.loaderOnlyEntry.value_or(false), c.loaderOnly) << c.text;
  }
}

TEST(PackageTextsTest, FirstFirmwareAndLoaderEntries) {
  ppu::ImageSpec firmwareSpec;
  firmwareSpec.layout = ppu::ImageLayout::Older0;
  firmwareSpec.firmwareVersion = 0x0400;  // at 224
  ppu::Bytes firmwareImage = ppu::MakeTestImage(firmwareSpec);
  // The bytes 0x19, 0x03 at 352 read as 0x0319, low byte first, so the expected text differs from
  // what the 0x0400 at 224 would give.
  firmwareImage[352] = 0x19;
  firmwareImage[353] = 0x03;
  ppu::ImageSpec loaderSpec;
  loaderSpec.layout = ppu::ImageLayout::Older1;
  loaderSpec.loaderVersion = 0x0105;
  ppu::Bytes loaderImage = ppu::MakeTestImage(loaderSpec);
  EntryInfo firmwareInfo{nullptr, nullptr, const_cast<char*>("Firmware")};
  EntryInfo loaderInfo{nullptr, nullptr, const_cast<char*>("Bootloader")};
  PackageEntry firmware = EntryOf(firmwareImage, &firmwareInfo);
  PackageEntry loader = EntryOf(loaderImage, &loaderInfo);
  EntryNode second{&firmware, nullptr};
  // The loader entry is placed first, so each function has to find the first entry of its own type
  // rather than take the head of the list.
  EntryNode first{&loader, &second};
  // Without a PPU header the firmware word at 352 counts whatever the selector.
  EXPECT_EQ(BuildPackageFirmwareText(&first), "003.019.---");
  // Loader 0x0105 gives "01.05". With no list, or a list without a "Bootloader" entry, there is no
  // text.
  EXPECT_EQ(BuildPackageLoaderText(&first), "01.05");
  EXPECT_EQ(BuildPackageFirmwareText(nullptr), std::nullopt);
  EXPECT_EQ(BuildPackageLoaderText(&second), std::nullopt);
}

}  // namespace
