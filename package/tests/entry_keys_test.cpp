// The keys of one package: built once from its file name and the content key
// file, and what ReadPackage takes from an open file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "fixtures.h"

namespace {

TEST(EntryKeysTest, HoldTheNameDigestAndTheContentKey) {
  EntryKeys keys;
  ASSERT_TRUE(BuildEntryKeys("abc", &keys));
  unsigned char digest[NAME_DIGEST_SIZE];
  ASSERT_TRUE(DigestFileName("abc", digest));
  EXPECT_EQ(std::memcmp(keys.nameDigest, digest, NAME_DIGEST_SIZE), 0);
  EXPECT_EQ(std::memcmp(keys.contentKey, fixture::ContentKey(), CONTENT_KEY_SIZE), 0);
  EXPECT_FALSE(BuildEntryKeys(nullptr, &keys));
  EXPECT_FALSE(BuildEntryKeys("abc", nullptr));
}

// ReadPackage decrypts with the digest of the name the file was opened
// under: the package reads under its own name and not under another.
TEST(EntryKeysTest, ReadPackageTakesTheIvFromTheFilesName) {
  const std::string catalog = fixture::Catalog({{"fw", "Firmware"}});
  const ppu::Bytes bytes = fixture::PackageBytes("own.ppu", catalog, {{"fw", fixture::FirmwareImage()}});
  struct Case {
    const char* fileName;
    bool usable;
  };
  for (const Case& c : {Case{"own.ppu", true}, Case{"renamed.ppu", false}}) {
    SCOPED_TRACE(c.fileName);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(fixture::Write(c.fileName, bytes).c_str(), "rb"),
                                                         std::fclose);
    ASSERT_NE(file, nullptr);
    PackageHandle package = MakePackageRecord();
    int32_t signedLength = 0;
    EXPECT_EQ(ReadPackage(file.get(), package.get(), &signedLength), 0);
    EXPECT_EQ(signedLength != 0, c.usable);
    EXPECT_EQ(std::ftell(file.get()), 0L);  // rewound
  }
}

}  // namespace
