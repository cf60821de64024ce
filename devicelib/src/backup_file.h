// The backup file: the terminal's present firmware as uploaded, followed by a
// DFU suffix, so that it can be downloaded again later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <system_error>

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
  // failures give their system error.
  static std::error_code Create(const char* path, BackupFile& file);

  bool IsOpen() const { return fd_ >= 0; }
  // Appends length bytes; no error or the system error. written counts what
  // reached the file.
  std::error_code Write(const std::uint8_t* data, std::size_t length, std::size_t* written);
  // Appends the suffix over everything written so far: 87 without a file, 5 when
  // the file is empty, cannot be read back or holds an image of unknown format.
  std::error_code AppendSuffix(std::uint16_t idProduct);
  void Close();

 private:
  int fd_ = -1;
};

}  // namespace pxt
