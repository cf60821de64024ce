/*
 * Checks a backup image against a terminal and wraps it as a one-entry package. CheckBackupSuffix
 * reads the little-endian words of the DFU suffix at the end of the file, then verifies the CRC,
 * the vendor and the product in that order, so the first check that fails gives the verdict. The
 * product id it compares with comes from TerminalProductId, which scans the bus interface paths
 * for the terminal. BackupAsPackage copies the bytes into a fresh package record whose cursor
 * points at its single Firmware entry.
 */
#include "session/backup_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/devices/device_bus.h"
#include "platform/text/letter_case.h"

namespace session {

namespace {

// Where a terminal in application mode shows: under the vendor driver (its
// driver and smart-card reader interfaces), or as a USB device.
constexpr const char* kTerminalClasses[] = {"{6A2711CE-E03C-4502-B5C7-8068A758E64F}",
                                            "{50DD5230-BA8A-11D1-BF5D-0000F805F530}",
                                            "{A5DCBF10-6530-11D2-901F-00C04FB951ED}"};
// Product ids 0xDF50 to 0xDF5F: a terminal in DFU mode, whose application
// product id is not on the bus.
constexpr std::uint16_t kDfuProductMask = 0xFFF0;
// A product id p is in the DFU range when p & kDfuProductMask equals this value, e.g. 0xDF5A &
// 0xFFF0 = 0xDF50.
constexpr std::uint16_t kDfuProductIds = 0xDF50;

// Little-endian 16-bit word from data[at] and data[at + 1]; the caller must keep at + 1 inside the
// vector.
std::uint16_t Word(const std::vector<unsigned char>& data, std::size_t at) {
  return static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
}


}  // namespace

// Table-driven reflected CRC. The 256-entry table is built once on first use, the register starts
// at all ones, and it is returned without a final inversion, which is the form compared with the
// stored suffix CRC. An empty range returns 0xFFFFFFFF.
std::uint32_t DfuCrc(const unsigned char* data, std::size_t length) {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < length; ++i) crc = table[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
  return crc;
}

// When the size is at most the suffix size, nothing is read and the default-constructed suffix
// comes back.
BackupSuffix CheckBackupSuffix(const std::vector<unsigned char>& backup, std::uint16_t terminalProductId) {
  BackupSuffix suffix;
  // A backup holds at least one byte of firmware before its suffix.
  if (backup.size() <= DFU_SUFFIX_SIZE) return suffix;
  const std::size_t end = backup.size();
  // Offsets from the end: bcdDevice at -16, the product id at -14, the vendor id at -12, and the
  // CRC in the last four bytes.
  suffix.bcdDevice = Word(backup, end - 16);
  suffix.productId = Word(backup, end - 14);
  suffix.vendorId = Word(backup, end - 12);
  const std::uint32_t stored = static_cast<std::uint32_t>(backup[end - 4]) | (static_cast<std::uint32_t>(backup[end - 3]) << 8) |
                               (static_cast<std::uint32_t>(backup[end - 2]) << 16) |
                               (static_cast<std::uint32_t>(backup[end - 1]) << 24);
  // The CRC covers every byte except the stored CRC itself. A damaged file reports BadCrc even
  // when its vendor also differs, because the CRC is checked first.
  if (DfuCrc(backup.data(), end - 4) != stored) {
    suffix.verdict = BackupVerdict::BadCrc;
  } else if (suffix.vendorId != VOXA_VENDOR_ID) {
    suffix.verdict = BackupVerdict::OtherVendor;
  } else if (suffix.productId != terminalProductId) {
    suffix.verdict = BackupVerdict::OtherProduct;
  } else {
    suffix.verdict = BackupVerdict::Accepted;
  }
  return suffix;
}

const char* DescribeBackupVerdict(BackupVerdict verdict) {
  switch (verdict) {
    case BackupVerdict::Accepted: return "the backup fits this terminal";
    case BackupVerdict::TooShort: return "the file is too short to be a backup";
    case BackupVerdict::BadCrc: return "the backup's DFU suffix CRC does not match: the file is damaged or changed";
    case BackupVerdict::OtherVendor: return "the backup's DFU suffix names another vendor";
    case BackupVerdict::OtherProduct: return "the backup was made from another product than this terminal";
  }
  return "unknown";
}

// Returns null for an empty backup or one too large for the entry's int32 size.
PackageHandle BackupAsPackage(const std::string& name, const std::vector<unsigned char>& backup) {
  if (backup.empty() || backup.size() > 0x7FFFFFFF) return nullptr;
  PackageHandle record = MakePackageRecord();
  if (!record) return nullptr;
  // Owned by the record from here: FreePackage releases each part that was made.
  auto* node = static_cast<EntryNode*>(std::calloc(1, sizeof(EntryNode)));
  if (node == nullptr) return nullptr;
  record->entryList = node;
  node->entry = static_cast<PackageEntry*>(std::calloc(1, sizeof(PackageEntry)));
  if (node->entry == nullptr) return nullptr;
  PackageEntry& entry = *node->entry;
  // The name is cut to fit, and its terminator comes from calloc's zeroed buffer, since copy
  // writes none.
  name.substr(0, sizeof entry.name - 1).copy(entry.name, sizeof entry.name - 1);
  entry.kind = ENTRY_KIND_FILE;
  entry.data = static_cast<unsigned char*>(std::malloc(backup.size()));
  entry.info = static_cast<EntryInfo*>(std::calloc(1, sizeof(EntryInfo)));
  if (entry.data == nullptr || entry.info == nullptr) return nullptr;
  std::memcpy(entry.data, backup.data(), backup.size());
  entry.size = static_cast<std::int32_t>(backup.size());
  entry.info->type = strdup(ENTRY_TYPE_FIRMWARE);
  entry.info->fileName = strdup(entry.name);
  if (entry.info->type == nullptr || entry.info->fileName == nullptr) return nullptr;
  // The cursor is set to the only entry, so the record is ready as after
  // PackageSession::ResetCursor.
  record->cursor = record->entryList;
  return record;
}

// Uses the first interface path under the listed classes that holds the vendor prefix and then
// '#id#' after it, compared in lower case. Returns nullopt for an empty id, no match, malformed
// digits or an id in the DFU range.
std::optional<std::uint16_t> TerminalProductId(const std::string& deviceId) {
  if (deviceId.empty()) return std::nullopt;
  std::vector<platform::InterfaceInfo> interfaces;
  for (const char* classGuid : kTerminalClasses) {
    std::vector<platform::InterfaceInfo> ofClass;
    // A nonzero return from ListInterfaces skips that class; the other classes are still searched.
    if (platform::CurrentBus()->ListInterfaces(classGuid, ofClass)) continue;
    interfaces.insert(interfaces.end(), ofClass.begin(), ofClass.end());
  }
  const std::string id = platform::ToLowerText(deviceId);
  for (const platform::InterfaceInfo& info : interfaces) {
    const std::string path = platform::ToLowerText(info.path);
    const std::size_t vendor = path.find("vid_0780&pid_");
    if (vendor == std::string::npos || path.find("#" + id + "#", vendor) == std::string::npos) continue;
    // Takes the four characters right after the 13-character prefix, e.g. "df53" in
    // "...pid_df53#...", and parses them as hex.
    const std::string digits = path.substr(vendor + 13, 4);
    if (digits.size() != 4 || !std::all_of(digits.begin(), digits.end(), [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)) != 0; })) {
      continue;
    }
    const auto productId = static_cast<std::uint16_t>(std::stoul(digits, nullptr, 16));
    // 0xDF53 falls in the DFU range, so the application product id is not on the bus and nullopt
    // is returned.
    if ((productId & kDfuProductMask) == kDfuProductIds) return std::nullopt;
    return productId;
  }
  return std::nullopt;
}

}  // namespace session
