// A package made once with ppu-pack and the development keys, committed, and
// read by every system's build: the same verdicts, the same image bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "package/package.h"
#include "package/package_check.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<char>;

// The committed package and the image it was made from are read from this build-defined folder;
// the tests copy the package into the scratch folder, so the committed file itself is never
// written.
const fs::path kFolder = VOXA_COMMITTED_PACKAGES;
constexpr char kPackageName[] = "committed-desk.ppu";

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector, not an
// error, so a missing committed file shows up as a failed size or verdict check.
Bytes ReadBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A scratch folder per test; paths in this system's own separators.
class CommittedPackageTest : public testing::Test {
 protected:
  // The folder is named after the test and emptied before use, so files left by an earlier,
  // interrupted run cannot change a verdict.
  void SetUp() override {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    scratch_ = fs::temp_directory_path() / (std::string("voxa-committed-") + test->name());
    fs::remove_all(scratch_);
    fs::create_directories(scratch_);
  }
  void TearDown() override { fs::remove_all(scratch_); }

  // make_preferred turns the separators into this system's own before the path reaches the package
  // code. The temporary stream is closed at the end of its statement, so the bytes are on disk
  // before the path is returned.
  std::string Write(const std::string& name, const Bytes& bytes) {
    fs::path path = (scratch_ / name).make_preferred();
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  fs::path scratch_;
};

// The copy keeps the committed name because the reader takes the name digest from the file's name.
// The expected catalog values and the single entry, its next being null, are those the package was
// made with.
TEST_F(CommittedPackageTest, IsAcceptedAndGivesTheImageItWasMadeFrom) {
  PackageHandle package = MakePackageRecord();
  ASSERT_TRUE(package);
  std::string path = Write(kPackageName, ReadBytes(kFolder / kPackageName));
  ASSERT_EQ(CheckPackageVerdict(path.c_str(), package.get()), PackageVerdict::Accepted);
  ASSERT_NE(package->catalog, nullptr);
  EXPECT_STREQ(package->catalog->terminalType, "7000");
  EXPECT_STREQ(package->catalog->firmwareVersions->text, "3.20.0");
  ASSERT_NE(package->entryList, nullptr);
  const PackageEntry& firmware = *package->entryList->entry;
  EXPECT_STREQ(firmware.name, "committed-desk-fw.dfu");
  Bytes image = ReadBytes(kFolder / "committed-desk-fw.dfu");
  // Sizes are compared first so that std::equal never reads past the end of the entry's data.
  ASSERT_EQ(firmware.size, static_cast<int32_t>(image.size()));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), reinterpret_cast<const char*>(firmware.data)));
  EXPECT_EQ(package->entryList->next, nullptr);
}

// The reader of an open file takes the name digest from the name the system
// opened it under.
TEST_F(CommittedPackageTest, OpenFileIsReadUnderItsOwnName) {
  const Bytes original = ReadBytes(kFolder / kPackageName);
  for (const char* name : {kPackageName, "renamed-desk.ppu"}) {
    std::string path = Write(name, original);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr) << path;
    PackageHandle package = MakePackageRecord();
    int32_t signedLength = -1;
    EXPECT_EQ(ReadPackage(file, package.get(), &signedLength), 0) << name;
    std::fclose(file);
    const bool madeForThisName = std::string(name) == kPackageName;
    // Under its own name the signed length is the 8192-byte file less its last 512 bytes, which is
    // 7680. Under another name ReadPackage still returns 0 but reports a signed length of 0.
    EXPECT_EQ(signedLength, madeForThisName ? 8192 - 512 : 0) << name;
    if (madeForThisName) {
      ASSERT_NE(package->entryList, nullptr);
      const Bytes image = ReadBytes(kFolder / "committed-desk-fw.dfu");
      EXPECT_EQ(package->entryList->entry->size, static_cast<int32_t>(image.size()));
    }
  }
}

TEST_F(CommittedPackageTest, TamperedOrRenamedCopiesAreRefused) {
  const Bytes original = ReadBytes(kFolder / kPackageName);
  ASSERT_EQ(original.size(), 8192u);
  auto changedAt = [&](std::size_t at) {
    Bytes bytes = original;
    // XOR with 0x01 flips one bit, so each changed copy differs from the original at exactly one
    // position.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
  };
  struct Case {
    const char* what;
    std::string name;
    Bytes bytes;
    PackageVerdict verdict;
  };
  const Case cases[] = {
      {"the first header byte changed", kPackageName, changedAt(0), PackageVerdict::BadSignature},
      {"a catalog byte changed", kPackageName, changedAt(600), PackageVerdict::BadSignature},
      {"an image byte changed", kPackageName, changedAt(5000), PackageVerdict::BadSignature},
      {"the last signature byte changed", kPackageName, changedAt(8191), PackageVerdict::BadSignature},
      {"the last byte cut off", kPackageName, Bytes(original.begin(), original.end() - 1),
       PackageVerdict::BadSignature},
      {"no more than a signature", kPackageName, Bytes(original.begin(), original.begin() + 512),
       PackageVerdict::Unusable},
      {"the same bytes under another name", "renamed-desk.ppu", original, PackageVerdict::Unusable},
  };
  // Each case writes its own file and removes it afterwards, so the scratch folder holds one
  // package at a time. A fresh record per case keeps one case's parsed data out of the next.
  for (const Case& c : cases) {
    PackageHandle package = MakePackageRecord();
    std::string path = Write(c.name, c.bytes);
    EXPECT_EQ(CheckPackageVerdict(path.c_str(), package.get()), c.verdict) << c.what;
    fs::remove(path);
  }
}

// A path to nothing gives CannotOpen, while a path naming a folder, with its trailing separator,
// gives NoPath.
TEST_F(CommittedPackageTest, MissingFileOrFolderPathIsRefused) {
  PackageHandle package = MakePackageRecord();
  std::string missing = (scratch_ / kPackageName).make_preferred().string();
  EXPECT_EQ(CheckPackageVerdict(missing.c_str(), package.get()), PackageVerdict::CannotOpen);
  std::string folder = (scratch_ / "").make_preferred().string();  // ends with a separator
  EXPECT_EQ(CheckPackageVerdict(folder.c_str(), package.get()), PackageVerdict::NoPath);
}

}  // namespace
