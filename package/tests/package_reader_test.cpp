// The container: entry headers, sizes, the next-header arithmetic, names and
// the transfer order.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.h"

namespace {

// One entry of `size` data bytes whose header size field is replaced by `field`
// (12 bytes) when given, followed by a padding block.
ppu::Bytes RawEntry(std::size_t size, const char* field = nullptr, std::size_t fieldLength = 0) {
  ppu::Bytes bytes;
  std::string error;
  // AppendEntry writes a 512-byte header followed by `size` bytes of 0x5A.
  EXPECT_TRUE(ppu::AppendEntry(&bytes, "raw.enc", ppu::Bytes(size, 0x5A), &error)) << error;
  if (field != nullptr) {
    // The size field sits at offset 124 of the header and is 12 bytes long. It is cleared first,
    // so a shorter `field` leaves NUL bytes after it.
    std::memset(bytes.data() + 124, 0, 12);
    std::memcpy(bytes.data() + 124, field, fieldLength);
  }
  bytes.insert(bytes.end(), ppu::kBlock, 0);
  return bytes;
}

struct EntryRead {
  int32_t result;
  int32_t offset;
};

EntryRead ReadRawEntry(const ppu::Bytes& bytes) {
  // The deleter closes the file on every return path.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(fixture::Write("raw.bin", bytes).c_str(), "rb"),
                                                       std::fclose);
  // The entry is zeroed before the read and released with FreePackageEntry whether or not the read
  // succeeded.
  PackageEntry* entry = static_cast<PackageEntry*>(std::calloc(1, sizeof(PackageEntry)));
  int32_t offset = 0;
  int32_t result = ReadPackageEntry(file.get(), ENTRY_KIND_FILE, entry, &offset);
  // The name, kind and size are checked only when the read succeeded.
  if (result == 0) {
    EXPECT_STREQ(entry->name, "raw.enc");
    EXPECT_EQ(entry->kind, ENTRY_KIND_FILE);
    EXPECT_GE(entry->size, 0);
  }
  FreePackageEntry(entry);
  return {result, offset};
}

TEST(PackageEntryTest, NextHeaderFollowsTheDataAndItsPadding) {
  struct Case {
    std::size_t size;
    int32_t next;
  };
  // Next header = 512 + (size / 512 + 1) * 512. For 1000 that gives 512 + 1024 = 1536. For a whole
  // number of blocks, 1024 gives 512 + 1536 = 2048, one full block more.
  for (const Case& c : {Case{1, 512 + 512}, Case{1000, 1536}, Case{1024, 2048}, Case{512, 1536}, Case{1536, 2560}}) {
    EntryRead read = ReadRawEntry(RawEntry(c.size));
    EXPECT_EQ(read.result, 0) << c.size;
    EXPECT_EQ(read.offset, c.next) << c.size;
  }
}

TEST(PackageEntryTest, SizeFieldIsOctalAndRefusedWhenZeroNegativeOrBeyondTheFile) {
  struct Case {
    const char* field;
    std::size_t length;
    int32_t result;
  };
  // The field is read as octal: 1750 is 1000. A leading blank, a trailing blank and a plus sign
  // are accepted, and the digits stop at '8'. Octal 3720 is 2000, past the end of the file, and
  // 77777777777 is 8589934591, above INT32_MAX.
  const Case cases[] = {
      {"00000001750", 11, 0},           // 1000
      {" 1750", 5, 0},                  // leading blank
      {"1750 ", 5, 0},                  // blank-terminated
      {"+1750", 5, 0},                  // sign
      {"000000017508", 12, 0},          // digits up to the first non-octal one
      {"\0\0\0\0\0\0\0\0\0\0\0\0", 12, PKG_E_READ},
      {"0", 1, PKG_E_READ},
      {"-1750", 5, PKG_E_READ},
      {"x1750", 5, PKG_E_READ},
      {"00000003720", 11, PKG_E_READ},  // 2000: runs past the end of the file
      {"77777777777", 11, PKG_E_READ},  // beyond the signed 32-bit range
  };
  for (const Case& c : cases) {
    EntryRead read = ReadRawEntry(RawEntry(1000, c.field, c.length));
    EXPECT_EQ(read.result, c.result) << c.field;
    if (c.result == 0) {
      EXPECT_EQ(read.offset, 1536) << c.field;
    }
  }
}

// 300 bytes is less than one 512-byte header.
TEST(PackageEntryTest, FileShorterThanAHeaderIsAReadFailure) {
  EXPECT_EQ(ReadRawEntry(ppu::Bytes(300, 0)).result, PKG_E_READ);
}

TEST(StripEncSuffixTest, CutsOnlyATrailingEncIgnoringCase) {
  struct Case {
    const char* name;
    const char* expected;
  };
  // Only a final ".enc", in any case, is cut and only once, so "a.b.enc" keeps "a.b" and ".enc"
  // alone becomes empty.
  for (const Case& c : {Case{"FW.ENC", "FW"}, Case{"fw.enc", "fw"}, Case{"fw.enc.bak", "fw.enc.bak"},
                        Case{"fw_enc", "fw_enc"}, Case{"a.b.enc", "a.b"}, Case{"fw.encx", "fw.encx"},
                        Case{".enc", ""}, Case{"fw", "fw"}}) {
    // With a zeroed 101-byte buffer, strncpy of at most 100 bytes always leaves a terminating NUL.
    char name[101] = {};
    std::strncpy(name, c.name, 100);
    StripEncSuffix(name, ".enc");
    EXPECT_STREQ(name, c.expected) << c.name;
  }
}

TEST(InsertEntryByTypeTest, RefusesUnknownTypesAndLeavesTheListAlone) {
  EntryNode* list = nullptr;
  for (const char* type : {"firmware", "Other", ""}) {
    // The third field is the type; case matters, so "firmware" is refused, as are "Other" and the
    // empty type.
    EntryInfo info{nullptr, nullptr, const_cast<char*>(type)};
    PackageEntry entry{};
    entry.info = &info;
    EXPECT_EQ(InsertEntryByType(&list, &entry), PKG_E_TYPE) << type;
  }
  PackageEntry noInfo{};
  // An entry with no info is refused the same way.
  EXPECT_EQ(InsertEntryByType(&list, &noInfo), PKG_E_TYPE);
  EXPECT_EQ(list, nullptr);
}

TEST(PackageOrderTest, EntriesAreHeldPretreatmentThenLoaderThenFirmware) {
  std::vector<std::pair<std::string, std::string>> files = {
      {"P1", "Pretreatment"}, {"B1", "Bootloader"}, {"F1", "Firmware"}, {"P2", "Pretreatment"},
      {"B2", "Bootloader"},   {"F2", "Firmware"},   {"X1", "firmware"}, {"X2", "Loader"}};
  std::vector<ppu::ImageFile> images;
  for (const auto& file : files) images.push_back({file.first, fixture::FirmwareImage()});
  auto checked = fixture::CheckPackageBytes("order.ppu", fixture::PackageBytes("order.ppu", fixture::Catalog(files), images));
  ASSERT_TRUE(checked.accepted) << DescribeVerdict(checked.verdict);
  // Pretreatment entries and Bootloader entries are each held newest first, while Firmware keeps
  // catalog order. X1 ("firmware") and X2 ("Loader") are dropped.
  EXPECT_EQ(fixture::EntryNames(*checked.package),
            (std::vector<std::string>{"P2", "P1", "B2", "B1", "F1", "F2"}));
  const PackageEntry* first = checked.package->entryList->entry;
  EXPECT_STREQ(first->info->fileName, "P2");
  EXPECT_STREQ(first->info->subject, "image P2");
  EXPECT_EQ(first->kind, ENTRY_KIND_FILE);
  // The catalog is held apart from the list, as a CATALOG-kind entry with no info, and the cursor
  // is null after the check.
  EXPECT_EQ(checked.package->catalogEntry->kind, ENTRY_KIND_CATALOG);
  EXPECT_EQ(checked.package->catalogEntry->info, nullptr);
  EXPECT_EQ(checked.package->cursor, nullptr);
}

}  // namespace
