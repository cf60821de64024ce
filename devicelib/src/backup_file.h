// The backup file: the terminal's present firmware as uploaded, followed by a
// DFU suffix, so that it can be downloaded again later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <system_error>

#include "backup_file_system.h"

namespace pxt {

inline constexpr std::size_t kMaxBackupPathLength = 260;

class BackupFile {
 public:
  BackupFile() = default;
  ~BackupFile();
  BackupFile(BackupFile&& other) noexcept;
  BackupFile& operator=(BackupFile&& other) noexcept;
  BackupFile(const BackupFile&) = delete;
  BackupFile& operator=(const BackupFile&) = delete;

  // Creates a new file for reading and writing. An existing file, or a link at
  // the path, is never opened nor changed: that is 80 (file exists). Other
  // failures give their system error, a folder that cannot be opened for
  // reading among them (its entry of the new file is synced at the end).
  static std::error_code Create(const char* path, BackupFile& file);

  bool IsOpen() const { return file_.file != backup_system::SystemFile::kNone; }
  // Appends length bytes; no error or the system error. written counts what
  // reached the file.
  std::error_code Write(const std::uint8_t* data, std::size_t length, std::size_t* written);
  // Appends the suffix over everything written so far: 87 without a file, 5 when
  // the file is empty or cannot be read back. bcdDevice is the version word of
  // the uploaded image, or release when the image's format is not one we can
  // read: the backup stays complete and restorable either way.
  std::error_code AppendSuffix(std::uint16_t idProduct, std::uint16_t release);
  // Puts the backup on the disk for good: the file's data and its name in the
  // folder synced, then closed, with close()'s own result checked (a network
  // share or a full disk may report a lost write only there). The first
  // failure's system error; the file is closed either way.
  std::error_code Commit();
  // Closes without syncing, for a backup that is given up.
  void Close();

 private:
  backup_system::SystemFile file_;
};

}  // namespace pxt
