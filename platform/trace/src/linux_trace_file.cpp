// The trace file on Linux: open(2) with O_EXCL and O_NOFOLLOW, mode 0600.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "trace_file.h"

namespace platform::trace::detail {

// O_EXCL makes an existing path fail with EEXIST, and O_NOFOLLOW refuses a symbolic link as the
// last component. The result is 0, or the errno of the failed open; on success target owns the
// descriptor.
int CreatePrivateFile(const std::string& path, FileTarget& target) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  target = {fd, true};
  return 0;
}

FileTarget StandardErrorTarget() { return {STDERR_FILENO, false}; }

// The loop retries on EINTR and after short writes, moving data along by the bytes written. A
// write that returns 0, or fails with any other error, gives false.
bool WriteAll(const FileTarget& target, const char* data, std::size_t size) {
  const int fd = static_cast<int>(target.handle);
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Only an owned descriptor is closed, so standard error stays open. The target is reset either
// way.
void Close(FileTarget& target) {
  if (target.owned && target.handle != FileTarget::kNone) ::close(static_cast<int>(target.handle));
  target = {};
}

// /proc/self/comm holds the process's name on its first line; the result is empty when the file
// cannot be read.
std::string ProgramName() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

std::uint64_t ProcessId() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace platform::trace::detail
