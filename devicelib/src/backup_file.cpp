#include "backup_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "dfu_suffix.h"
#include "platform/devices/error_codes.h"

namespace pxt {
namespace {

std::error_code LastSystemError() { return platform::SystemError(platform::ErrorFromErrno(errno)); }

// The whole file mapped read-only for the length of one suffix computation.
class ReadOnlyMapping {
 public:
  ReadOnlyMapping(int fd, std::size_t length)
      : length_(length), data_(mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0)) {}
  ~ReadOnlyMapping() {
    if (IsMapped()) munmap(data_, length_);
  }
  ReadOnlyMapping(const ReadOnlyMapping&) = delete;
  ReadOnlyMapping& operator=(const ReadOnlyMapping&) = delete;

  bool IsMapped() const { return data_ != MAP_FAILED; }
  const std::uint8_t* Bytes() const { return static_cast<const std::uint8_t*>(data_); }

 private:
  std::size_t length_;
  void* data_;
};

}  // namespace

BackupFile::~BackupFile() { Close(); }

BackupFile::BackupFile(BackupFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), folderFd_(std::exchange(other.folderFd_, -1)) {}

BackupFile& BackupFile::operator=(BackupFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    folderFd_ = std::exchange(other.folderFd_, -1);
  }
  return *this;
}

std::error_code BackupFile::Create(const char* path, BackupFile& file) {
  // The folder first, so that the file is created in the very folder whose
  // entry is synced later, and nothing is created where that cannot be done.
  const std::string text(path);
  const std::size_t slash = text.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash);
  const std::string name = slash == std::string::npos ? text : text.substr(slash + 1);
  const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return LastSystemError();
  // With O_CREAT, O_EXCL refuses any existing name, a link (even a dangling
  // one) included, so nothing at the path is ever followed or changed.
  const int fd = openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    const std::error_code error = LastSystemError();
    close(folderFd);
    return error;
  }
  file = BackupFile();
  file.fd_ = fd;
  file.folderFd_ = folderFd;
  return {};
}

std::error_code BackupFile::Write(const std::uint8_t* data, std::size_t length, std::size_t* written) {
  *written = 0;
  if (!IsOpen()) return platform::SystemError(platform::ERROR_INVALID_PARAMETER);
  while (*written < length) {
    const ssize_t n = write(fd_, data + *written, length - *written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastSystemError();
    }
    *written += static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code BackupFile::AppendSuffix(std::uint16_t idProduct, std::uint16_t release) {
  if (!IsOpen()) return platform::SystemError(platform::ERROR_INVALID_PARAMETER);
  const std::error_code unreadable = platform::SystemError(platform::ERROR_ACCESS_DENIED);
  struct stat info {};
  if (fstat(fd_, &info) != 0 || info.st_size <= 0) return unreadable;
  const auto size = static_cast<std::size_t>(info.st_size);

  std::uint32_t crc = 0;
  std::uint16_t version = 0;
  {
    const ReadOnlyMapping mapping(fd_, size);
    if (!mapping.IsMapped()) return unreadable;
    crc = Crc32Update(kCrcStart, mapping.Bytes(), size);
    // Firmware whose header we cannot read is still the terminal's firmware:
    // it is saved under the release the terminal gave of itself.
    if (!FindImageVersionWord(mapping.Bytes(), size, &version)) version = release;
  }

  std::uint8_t suffix[kDfuSuffixLength];
  BuildBackupSuffix(crc, version, idProduct, suffix);
  if (lseek(fd_, 0, SEEK_END) < 0) return LastSystemError();
  std::size_t written = 0;
  return Write(suffix, sizeof suffix, &written);
}

std::error_code BackupFile::Commit() {
  if (!IsOpen()) return platform::SystemError(platform::ERROR_INVALID_PARAMETER);
  std::error_code error;
  if (fsync(fd_) != 0) error = LastSystemError();
  // The file's name lives in its folder: without that entry on disk, a power
  // loss can take a synced file with it. A file system that cannot sync a
  // folder at all says EINVAL: there is nothing to wait for there.
  if (!error && fsync(folderFd_) != 0 && errno != EINVAL) error = LastSystemError();
  // close() is where some file systems report a write they could not make;
  // it releases the descriptor even then, so it is never repeated.
  if (close(std::exchange(fd_, -1)) != 0 && !error) error = LastSystemError();
  Close();
  return error;
}

void BackupFile::Close() {
  if (fd_ >= 0) close(std::exchange(fd_, -1));
  if (folderFd_ >= 0) close(std::exchange(folderFd_, -1));
}

}  // namespace pxt
