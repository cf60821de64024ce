// The suffix check that stands between a backup file and the terminal.
#include <gtest/gtest.h>

#include <cstring>

#include "session/backup_file.h"

namespace {

// A backup as the library writes it: firmware bytes, then the DFU suffix with
// its CRC over everything before the CRC.
std::vector<unsigned char> Backup(std::uint16_t productId, std::uint16_t vendorId, std::size_t firmwareBytes = 64) {
  // Firmware bytes are i * 7 modulo 256, a varied pattern; asking for 0 bytes gives a backup that
  // is only the suffix.
  std::vector<unsigned char> data(firmwareBytes);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
  // The suffix opens with bcdDevice 0x0210 in little-endian order, which the last check reads
  // back, then product and vendor ids, likewise little-endian, and ends with the suffix length 16,
  // which counts the CRC.
  const unsigned char suffix[12] = {0x10, 0x02, static_cast<unsigned char>(productId), static_cast<unsigned char>(productId >> 8),
                                    static_cast<unsigned char>(vendorId), static_cast<unsigned char>(vendorId >> 8),
                                    0x10, 0x01, 'U', 'F', 'D', 16};
  data.insert(data.end(), suffix, suffix + 12);
  const std::uint32_t crc = session::DfuCrc(data.data(), data.size());
  // The CRC goes last, least significant byte first, over every byte before it.
  for (int i = 0; i < 4; ++i) data.push_back(static_cast<unsigned char>(crc >> (8 * i)));
  return data;
}

TEST(BackupFile, CrcIsTheDfuSuffixes) {
  const char text[] = "123456789";
  // The reflected CRC-32 without its final inversion.
  EXPECT_EQ(session::DfuCrc(reinterpret_cast<const unsigned char*>(text), std::strlen(text)), 0x340BC6D9u);
}

TEST(BackupFile, OnlyAnIntactSuffixWithTheTerminalsIdsIsAccepted) {
  using session::BackupVerdict;
  std::vector<unsigned char> changed = Backup(0x1320, 0x0780);
  // The byte is flipped after the CRC was computed, so only the CRC can tell.
  changed[10] ^= 0x01;
  struct Case {
    const char* what;
    std::vector<unsigned char> backup;
    BackupVerdict verdict;
  } cases[] = {
      {"its own", Backup(0x1320, 0x0780), BackupVerdict::Accepted},
      {"a changed byte", changed, BackupVerdict::BadCrc},
      {"another vendor", Backup(0x1320, 0x1234), BackupVerdict::OtherVendor},
      {"another product", Backup(0x1300, 0x0780), BackupVerdict::OtherProduct},
      {"a suffix alone", Backup(0x1320, 0x0780, 0), BackupVerdict::TooShort},
      {"nothing", {}, BackupVerdict::TooShort},
  };
  for (const Case& c : cases) {
    // Only the product 0x1320 is passed, yet a vendor other than 0x0780 is still turned away.
    const session::BackupSuffix suffix = session::CheckBackupSuffix(c.backup, 0x1320);
    EXPECT_EQ(suffix.verdict, c.verdict) << c.what;
  }
  EXPECT_EQ(session::CheckBackupSuffix(Backup(0x1320, 0x0780), 0x1320).bcdDevice, 0x0210);
}

TEST(BackupFile, ABackupBecomesAOneEntryPackage) {
  const std::vector<unsigned char> backup = Backup(0x1320, 0x0780);
  // The backup becomes a single firmware entry named after the file and holding all its bytes; an
  // empty backup gives no package.
  const PackageHandle package = session::BackupAsPackage("ward.bak", backup);
  ASSERT_TRUE(package);
  ASSERT_NE(package->entryList, nullptr);
  EXPECT_EQ(package->entryList->next, nullptr);
  const PackageEntry& entry = *package->entryList->entry;
  EXPECT_STREQ(entry.name, "ward.bak");
  EXPECT_STREQ(entry.info->type, ENTRY_TYPE_FIRMWARE);
  ASSERT_EQ(entry.size, static_cast<std::int32_t>(backup.size()));
  EXPECT_EQ(std::memcmp(entry.data, backup.data(), backup.size()), 0);
  EXPECT_FALSE(session::BackupAsPackage("empty.bak", {}));
}

}  // namespace
