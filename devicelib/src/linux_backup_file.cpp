// The backup file on Linux: openat(2) in the folder opened first, O_EXCL and
// O_NOFOLLOW, the contents mapped for reading, fsync of the file and its folder.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "backup_file_system.h"
#include "platform/devices/error_codes.h"

namespace pxt::backup_system {
namespace {

std::error_code LastSystemError() { return platform::SystemError(platform::ErrorFromErrno(errno)); }

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

// The whole file mapped read-only for as long as one reader needs it.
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
  std::span<const std::uint8_t> Bytes() const { return {static_cast<const std::uint8_t*>(data_), length_}; }

 private:
  std::size_t length_;
  void* data_;
};

}  // namespace

std::error_code CreateNew(const char* path, SystemFile& created) {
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
  created = {fd, folderFd};
  return {};
}

std::error_code Append(SystemFile& file, const std::uint8_t* data, std::size_t length, std::size_t* written) {
  *written = 0;  // nothing moves the position but these writes: it is the end
  while (*written < length) {
    const ssize_t n = write(Fd(file.file), data + *written, length - *written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastSystemError();
    }
    *written += static_cast<std::size_t>(n);
  }
  return {};
}

std::error_code ReadWhole(SystemFile& file, const std::function<void(std::span<const std::uint8_t>)>& use) {
  const std::error_code unreadable = platform::SystemError(platform::ERROR_ACCESS_DENIED);
  struct stat info {};
  if (fstat(Fd(file.file), &info) != 0 || info.st_size <= 0) return unreadable;
  const ReadOnlyMapping mapping(Fd(file.file), static_cast<std::size_t>(info.st_size));
  if (!mapping.IsMapped()) return unreadable;
  use(mapping.Bytes());
  return {};
}

std::error_code SyncAndClose(SystemFile& file) {
  std::error_code error;
  if (fsync(Fd(file.file)) != 0) error = LastSystemError();
  // The file's name lives in its folder: without that entry on disk, a power
  // loss can take a synced file with it. A file system that cannot sync a
  // folder at all says EINVAL: there is nothing to wait for there.
  if (!error && fsync(Fd(file.folder)) != 0 && errno != EINVAL) error = LastSystemError();
  // close() is where some file systems report a write they could not make;
  // it releases the descriptor even then, so it is never repeated.
  if (close(Fd(std::exchange(file.file, SystemFile::kNone))) != 0 && !error) error = LastSystemError();
  Close(file);
  return error;
}

void Close(SystemFile& file) {
  if (file.file != SystemFile::kNone) close(Fd(std::exchange(file.file, SystemFile::kNone)));
  if (file.folder != SystemFile::kNone) close(Fd(std::exchange(file.folder, SystemFile::kNone)));
}

}  // namespace pxt::backup_system
