/*
 * Reads files the user names, within a size bound, and explains a refused content key file.
 * ReadBoundedFile opens without blocking, accepts only a regular file, refuses one whose size is
 * over the limit before reading anything, then reads in 64 KiB chunks, asking for no more than
 * limit + 1 bytes in all, so a file that grew after the size check is still caught.
 * ContentKeyAccessProblem makes the same open and names the file's group only when the system
 * refused it. Descriptor closes the descriptor on each return.
 */
#include "file_access.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace cli {

namespace {

// Closes the descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Copying is deleted so that two objects never close the same descriptor.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string GroupName(gid_t gid) {
  const group* entry = ::getgrgid(gid);
  // Without an entry in the group database, the numeric group id is named instead.
  return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

}  // namespace

std::optional<std::vector<unsigned char>> ReadBoundedFile(const std::string& path, std::size_t limit,
                                                          std::string* problem) {
  // Non-blocking, so that opening a pipe without a writer does not wait.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) {
    *problem = "cannot read " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    *problem = path + " is not a regular file";
    return std::nullopt;
  }
  if (static_cast<std::uintmax_t>(status.st_size) > limit) {  // checked before anything is read
    *problem = path + " is larger than " + std::to_string(limit) + " bytes, more than any backup holds";
    return std::nullopt;
  }
  // The file can grow after fstat: reading stops one byte past the limit.
  std::vector<unsigned char> bytes;
  bytes.reserve(static_cast<std::size_t>(status.st_size));
  std::vector<unsigned char> chunk(64 * 1024);
  // Example with limit 10 and a file that grew to 12 bytes: the read asks for at most 11 bytes,
  // size reaches 11, the loop ends and the file is refused.
  while (bytes.size() <= limit) {
    const ssize_t n = ::read(file.get(), chunk.data(), std::min(chunk.size(), limit + 1 - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *problem = "cannot read " + path + ": " + std::strerror(errno);
      return std::nullopt;
    }
    // End of file within the limit: the bytes read so far are the whole file.
    if (n == 0) return bytes;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
  }
  *problem = path + " is larger than " + std::to_string(limit) + " bytes, more than any backup holds";
  return std::nullopt;
}

std::string ContentKeyAccessProblem(const std::string& path) {
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  // A successful open, or a failure for another reason such as a missing file, gives an empty
  // text.
  if (file.get() >= 0 || (errno != EACCES && errno != EPERM)) return {};
  struct stat status {};
  // stat can still succeed on a file that cannot be opened for reading; if it fails too, plugdev
  // is named.
  const std::string group = ::stat(path.c_str(), &status) == 0 ? GroupName(status.st_gid) : "plugdev";
  return "access denied to the content key file " + path + ": only members of the group " + group +
         " may read it; ask an administrator to add you (sudo usermod -aG " + group + " $USER), then log in again";
}

}  // namespace cli
