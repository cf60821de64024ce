/*
 * Owns one backup_system::SystemFile and can be moved but not copied. Create makes the file new
 * and Write appends the uploaded firmware. AppendSuffix reads the whole file back to derive the
 * CRC and version word, then appends the DFU suffix, and Commit syncs and closes. The destructor
 * only closes, so a backup that was never committed is not synced to disk.
 */
#include "backup_file.h"

#include <utility>

#include "dfu_suffix.h"
#include "platform/devices/error_codes.h"

namespace pxt {

BackupFile::~BackupFile() { Close(); }

// The moved-from object is left with a default SystemFile (kNone handles), so IsOpen is false on
// it.
BackupFile::BackupFile(BackupFile&& other) noexcept : file_(std::exchange(other.file_, {})) {}

BackupFile& BackupFile::operator=(BackupFile&& other) noexcept {
  if (this != &other) {
    Close();
    file_ = std::exchange(other.file_, {});
  }
  return *this;
}

std::error_code BackupFile::Create(const char* path, BackupFile& file) {
  backup_system::SystemFile created;
  if (const std::error_code error = backup_system::CreateNew(path, created)) return error;
  // Assigning a fresh object first closes any file the target still held before it takes the new
  // handles.
  file = BackupFile();
  file.file_ = created;
  return {};
}

std::error_code BackupFile::Write(const std::uint8_t* data, std::size_t length, std::size_t* written) {
  *written = 0;
  if (!IsOpen()) return platform::SystemError(platform::ERROR_INVALID_PARAMETER);
  return backup_system::Append(file_, data, length, written);
}

std::error_code BackupFile::AppendSuffix(std::uint16_t idProduct, std::uint16_t release) {
  if (!IsOpen()) return platform::SystemError(platform::ERROR_INVALID_PARAMETER);
  std::uint32_t crc = 0;
  std::uint16_t version = 0;
  const std::error_code unread = backup_system::ReadWhole(file_, [&](std::span<const std::uint8_t> bytes) {
    crc = Crc32Update(kCrcStart, bytes.data(), bytes.size());
    // Firmware whose header we cannot read is still the terminal's firmware:
    // it is saved under the release the terminal gave of itself.
    if (!FindImageVersionWord(bytes.data(), bytes.size(), &version)) version = release;
  });
  if (unread) return unread;

  // The suffix covers the CRC of every byte written so far; it is appended with the same Write, so
  // it is not part of its own CRC.
  std::uint8_t suffix[kDfuSuffixLength];
  BuildBackupSuffix(crc, version, idProduct, suffix);
  std::size_t written = 0;
  return Write(suffix, sizeof suffix, &written);
}

std::error_code BackupFile::Commit() {
  if (!IsOpen()) return platform::SystemError(platform::ERROR_INVALID_PARAMETER);
  return backup_system::SyncAndClose(file_);
}

void BackupFile::Close() { backup_system::Close(file_); }

}  // namespace pxt
