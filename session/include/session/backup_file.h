// Backups made by this product: the terminal's firmware as uploaded with a
// DFU 1.1 suffix after it. A backup carries no signature, so it is sent back
// only when its suffix is intact and names the vendor and the terminal's own
// product id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "package/package.h"

namespace session {

inline constexpr std::uint16_t VOXA_VENDOR_ID = 0x0780;
inline constexpr std::size_t DFU_SUFFIX_SIZE = 16;

enum class BackupVerdict { Accepted, TooShort, BadCrc, OtherVendor, OtherProduct };

struct BackupSuffix {
  BackupVerdict verdict = BackupVerdict::TooShort;
  std::uint16_t bcdDevice = 0;
  std::uint16_t productId = 0;
  std::uint16_t vendorId = 0;
};

// CRC-32 as the DFU suffix defines it: reflected, polynomial 0xEDB88320,
// started at 0xFFFFFFFF and not inverted at the end.
std::uint32_t DfuCrc(const unsigned char* data, std::size_t length);

// The suffix of a backup against the terminal's application product id.
BackupSuffix CheckBackupSuffix(const std::vector<unsigned char>& backup, std::uint16_t terminalProductId);
const char* DescribeBackupVerdict(BackupVerdict verdict);

// A package in memory holding the backup as its one Firmware entry, so that
// a restore runs and is checked like an upgrade. Nothing on failure.
PackageHandle BackupAsPackage(const std::string& name, const std::vector<unsigned char>& backup);

// The application product id of the terminal with that device id, from the
// path of its device interface ("vid_0780&pid_1300"); nothing when
// it is not present in application mode.
std::optional<std::uint16_t> TerminalProductId(const std::string& deviceId);

}  // namespace session
