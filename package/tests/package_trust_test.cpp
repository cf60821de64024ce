// What the check does before and while it trusts a package: the file is read
// once and verified before anything in it is parsed, the catalog is bounded,
// and texts are taken with their whole length.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "fixtures.h"

namespace {

using fixture::Catalog;
using fixture::CheckPackageBytes;
using fixture::PackageBytes;

ppu::Bytes GoodPackage(const std::string& fileName) {
  return PackageBytes(fileName, Catalog({{"bl.dfu", "Bootloader"}, {"fw.dfu", "Firmware"}}),
                      {{"bl.dfu", fixture::FirmwareImage()}, {"fw.dfu", fixture::FirmwareImage()}});
}

// A pipe yields its bytes once: a reader that went back to the file for a
// second look (to hash what it parsed, or parse what it hashed) gets nothing.
TEST(PackageTrustTest, ThePackageIsReadOnceAndCheckedOverWhatWasRead) {
  std::signal(SIGPIPE, SIG_IGN);
  const std::string path = fixture::ScratchPath("piped.ppu");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const ppu::Bytes bytes = GoodPackage("piped.ppu");
  std::thread writer([&] {
    int fd = ::open(path.c_str(), O_WRONLY);
    for (std::size_t done = 0; fd >= 0 && done < bytes.size();) {
      ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (written <= 0) break;
      done += static_cast<std::size_t>(written);
    }
    if (fd >= 0) ::close(fd);
  });
  PackageHandle package = MakePackageRecord();
  PackageVerdict verdict = CheckPackageVerdict(path.c_str(), package.get());
  writer.join();
  EXPECT_EQ(verdict, PackageVerdict::Accepted) << DescribeVerdict(verdict);
  EXPECT_EQ(fixture::EntryNames(*package), (std::vector<std::string>{"bl.dfu", "fw.dfu"}));
}

// Nothing of an unsigned package is decrypted or parsed: it is refused for
// its signature whatever else is wrong with it.
TEST(PackageTrustTest, AnUnsignedPackageIsRefusedBeforeItIsRead) {
  const std::string saved = std::getenv(CONTENT_KEY_FILE_SETTING);
  struct Case {
    const char* what;
    std::string keyFile;
    ppu::Bytes bytes;
  };
  ppu::Bytes unsigned_ = GoodPackage("unsigned.ppu");
  std::fill(unsigned_.end() - SIGNATURE_SIZE, unsigned_.end(), 0);
  ppu::Bytes notJson = PackageBytes("unsigned.ppu", "{not json", {});
  notJson[notJson.size() - 1] ^= 1;
  const Case cases[] = {
      {"no content key to read it with", fixture::ScratchPath("no-such.key"), unsigned_},
      {"catalog not JSON", saved, notJson},
  };
  for (const Case& c : cases) {
    setenv(CONTENT_KEY_FILE_SETTING, c.keyFile.c_str(), 1);
    auto checked = CheckPackageBytes("unsigned.ppu", c.bytes);
    EXPECT_EQ(checked.verdict, PackageVerdict::BadSignature) << c.what << ": " << DescribeVerdict(checked.verdict);
    EXPECT_EQ(checked.package->catalogEntry, nullptr) << c.what;
  }
  setenv(CONTENT_KEY_FILE_SETTING, saved.c_str(), 1);
}

TEST(PackageTrustTest, CatalogSizeAndEntryCountHaveLimits) {
  ppu::Bytes image = fixture::FirmwareImage();
  // A Subject long enough to bring the catalog's ciphertext to `size` bytes
  // (PKCS #7 adds 1 to 16 bytes to the text).
  auto catalogOfCipherSize = [](std::size_t size) {
    std::string catalog = Catalog({{"fw", "Firmware"}}, R"("Overview": {"Subject": ""})");
    std::size_t plain = size - 16;
    catalog.insert(catalog.find(R"(""})") + 1, std::string(plain - catalog.size(), 'x'));
    return catalog;
  };
  std::vector<std::pair<std::string, std::string>> manyFiles;
  std::vector<ppu::ImageFile> manyImages;
  for (unsigned int i = 0; i <= PKG_MAX_FILE_ENTRIES; ++i) {
    manyFiles.emplace_back("f" + std::to_string(i), "Firmware");
    manyImages.push_back({"f" + std::to_string(i), image});
  }
  auto allButOne = [](auto list) {
    list.pop_back();
    return list;
  };
  struct Case {
    const char* what;
    std::string catalog;
    std::vector<ppu::ImageFile> images;
    PackageVerdict verdict;
  };
  const Case cases[] = {
      {"catalog at the limit", catalogOfCipherSize(PKG_MAX_CATALOG_SIZE), {{"fw", image}}, PackageVerdict::Accepted},
      {"catalog above the limit", catalogOfCipherSize(PKG_MAX_CATALOG_SIZE + 16), {{"fw", image}},
       PackageVerdict::ReadFailed},
      {"entries at the limit", Catalog(allButOne(manyFiles)), allButOne(manyImages), PackageVerdict::Accepted},
      {"one entry more", Catalog(manyFiles), manyImages, PackageVerdict::Unusable},
  };
  for (const Case& c : cases) {
    auto checked = CheckPackageBytes("limits.ppu", PackageBytes("limits.ppu", c.catalog, c.images));
    EXPECT_EQ(checked.verdict, c.verdict) << c.what << ": " << DescribeVerdict(checked.verdict);
  }
}

// Texts of the package reach parsers as C texts: each entry's data ends with
// a NUL just past its size, and a Type is judged by all of its characters.
TEST(PackageTrustTest, EntryDataIsTerminatedAndTypesAreComparedWhole) {
  std::string catalog = R"({"File list": [{"File name": "fw", "Type": "Firmware"},
                                          {"File name": "odd", "Type": "Firmware\u0000x"}]})";
  ppu::Bytes image = fixture::FirmwareImage();
  auto checked = CheckPackageBytes("texts.ppu", PackageBytes("texts.ppu", catalog, {{"odd", image}, {"fw", image}}));
  ASSERT_TRUE(checked.accepted) << DescribeVerdict(checked.verdict);
  EXPECT_EQ(fixture::EntryNames(*checked.package), std::vector<std::string>{"fw"});
  const PackageEntry* entries[] = {checked.package->catalogEntry, checked.package->entryList->entry};
  for (const PackageEntry* entry : entries) EXPECT_EQ(entry->data[entry->size], 0) << entry->name;

  std::string onlyOdd = R"({"File list": [{"File name": "odd", "Type": "Firmware\u0000x"}]})";
  EXPECT_EQ(CheckPackageBytes("texts.ppu", PackageBytes("texts.ppu", onlyOdd, {{"odd", image}})).verdict,
            PackageVerdict::Unusable);
}

}  // namespace
