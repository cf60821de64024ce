// The backup file against the system's files: made new-only, appended to,
// its DFU suffix computed over what was written, put on the disk and closed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "backup_file.h"
#include "platform/devices/error_codes.h"
#include "reference_crc.h"

namespace pxt::test {
namespace {

// Fixture that gives each test an empty folder under the system temp directory, named with a
// random number, and deletes it with its contents afterwards; tests build file paths inside it
// with Path and read files back with Read.
class BackupFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("backup_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string Path(const char* name) const { return (folder_ / name).string(); }
  static std::vector<std::uint8_t> Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // Returns the whole file as raw bytes in file order; an empty vector means the file is empty
    // or could not be opened.
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path folder_;
};

TEST_F(BackupFileOnDisk, HoldsWhatWasWrittenFollowedByItsSuffix) {
  std::vector<std::uint8_t> firmware(3000);
  // Byte i is (i * 7 + 3) cut to 8 bits, e.g. i = 1000 gives 7003 mod 256 = 91, so a chunk written
  // out of place or twice changes the content.
  for (std::size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const std::string path = Path("old.bak");
  BackupFile backup;
  ASSERT_FALSE(BackupFile::Create(path.c_str(), backup));
  std::size_t written = 0;
  // The data goes in two writes of 1000 and 2000 bytes, so the suffix's CRC must cover both
  // appends, not only the last one.
  ASSERT_FALSE(backup.Write(firmware.data(), 1000, &written));
  EXPECT_EQ(written, 1000u);
  ASSERT_FALSE(backup.Write(firmware.data() + 1000, 2000, &written));
  ASSERT_FALSE(backup.AppendSuffix(0x1309, 0x0203));
  ASSERT_FALSE(backup.Commit());
  // Commit also closes the file.
  EXPECT_FALSE(backup.IsOpen());

  const std::vector<std::uint8_t> bytes = Read(path);
  ASSERT_EQ(bytes.size(), firmware.size() + 16);  // the suffix comes after the data, over none of it
  EXPECT_TRUE(std::equal(firmware.begin(), firmware.end(), bytes.begin()));
  const std::uint8_t* suffix = bytes.data() + firmware.size();
  EXPECT_EQ(suffix[2] | suffix[3] << 8, 0x1309);                      // idProduct
  EXPECT_EQ(std::string(suffix + 8, suffix + 11), "UFD");             // the signature, reversed
  EXPECT_EQ(suffix[11], 16);                                          // bLength
  // The CRC is read little-endian from suffix bytes 12 to 15 and must match the reference CRC over
  // everything before it: 3000 data bytes plus the first 12 suffix bytes, 3012 in all.
  const std::uint32_t crc = static_cast<std::uint32_t>(suffix[12] | suffix[13] << 8 | suffix[14] << 16) |
                            static_cast<std::uint32_t>(suffix[15]) << 24;
  EXPECT_EQ(crc, ReferenceCrc(bytes, bytes.size() - 4));
}

TEST_F(BackupFileOnDisk, NeverOpensWhatIsThereAndRefusesCallsWithoutAFile) {
  const std::string path = Path("kept.bak");
  { std::ofstream(path, std::ios::binary) << "keep"; }
  BackupFile backup;
  // Create refuses a path that already exists: it returns ERROR_FILE_EXISTS, leaves the object
  // without a file and leaves the existing content unchanged.
  EXPECT_EQ(BackupFile::Create(path.c_str(), backup), platform::SystemError(platform::ERROR_FILE_EXISTS));
  EXPECT_FALSE(backup.IsOpen());
  EXPECT_EQ(Read(path), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
  // A path whose folder does not exist also fails, and backup still has no file for the calls
  // below.
  EXPECT_TRUE(BackupFile::Create(Path("missing/folder.bak").c_str(), backup));

  const std::error_code noFile = platform::SystemError(platform::ERROR_INVALID_PARAMETER);
  // written starts at 1 so the check below shows that a refused Write resets it to 0.
  std::size_t written = 1;
  const std::uint8_t byte = 0;
  EXPECT_EQ(backup.Write(&byte, 1, &written), noFile);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(backup.AppendSuffix(0x1309, 0), noFile);
  EXPECT_EQ(backup.Commit(), noFile);

  // Nothing uploaded: there is no firmware to put a suffix on.
  const std::string empty = Path("empty.bak");
  ASSERT_FALSE(BackupFile::Create(empty.c_str(), backup));
  // An open file with no bytes written is refused with ERROR_ACCESS_DENIED, and the file stays
  // open until Close.
  EXPECT_EQ(backup.AppendSuffix(0x1309, 0), platform::SystemError(platform::ERROR_ACCESS_DENIED));
  backup.Close();
  EXPECT_FALSE(backup.IsOpen());
}

}  // namespace
}  // namespace pxt::test
