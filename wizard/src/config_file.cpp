/*
 * Reads a small configuration file into text and splits it into lower-cased names. ReadConfigFile
 * opens, locks, checks type and size, reads at most 255 bytes and keeps only bytes of 0x20 and up.
 * ParseConfiguredNames then cuts that text at dots into the fixed slots of ConfiguredNames.
 */
#include "config_file.h"
#include "platform/text/letter_case.h"
#include "platform/devices/error_codes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace wizard {

namespace {

constexpr off_t kMaxConfigSize = 255;

// Several errno values share one code: ENOENT and ENOTDIR give the same result, as do EACCES,
// EPERM and EISDIR, and any value not listed falls to the default.
std::uint32_t SystemError(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return 2;
    case EACCES:
    case EPERM:
    case EISDIR: return 5;
    case EWOULDBLOCK: return 32;  // another process holds the file
    case ENOMEM: return 14;
    default: return 31;           // a device or system failure
  }
}

// Closes the descriptor on every path out of ReadConfigFile.
struct FileCloser {
  int fd;
  ~FileCloser() { ::close(fd); }
};

}  // namespace

std::uint32_t ReadConfigFile(const char* fileName, std::string& text) {
  if (fileName == nullptr || *fileName == '\0') return platform::ERROR_FILE_INVALID;
  const int fd = ::open(fileName, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return SystemError(errno);
  FileCloser closer{fd};
  // Read without sharing: nobody may write it while we read.
  if (::flock(fd, LOCK_SH | LOCK_NB) != 0) return SystemError(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return SystemError(errno);
  if (!S_ISREG(info.st_mode)) return 5;
  // The 255-byte cap keeps the read inside the 256-byte buffer below.
  if (info.st_size == 0 || info.st_size > kMaxConfigSize) return platform::ERROR_FILE_INVALID;
  if (::lseek(fd, 0, SEEK_SET) != 0) return platform::ERROR_FILE_INVALID;
  char buffer[256] = {};
  const ssize_t got = ::read(fd, buffer, static_cast<std::size_t>(info.st_size));
  if (got < 0) return SystemError(errno);
  if (got == 0) return platform::ERROR_INVALID_DATA;
  std::string out;
  for (ssize_t i = 0; i < got; ++i) {
    const auto byte = static_cast<unsigned char>(buffer[i]);
    // Bytes below 0x20 are dropped, so "a\r\nb" becomes "ab"; bytes from 0x80 up are kept.
    if (byte >= 0x20) out += static_cast<char>(byte);
  }
  text = std::move(out);
  return 0;
}

std::size_t ParseConfiguredNames(std::string text, ConfiguredNames& names) {
  names = {};
  // The final dot makes the last name end like the others: "Foo..Bar" becomes "Foo..Bar.", which
  // yields "foo" and "bar" with the empty run skipped, count 2.
  if (text.empty() || text.back() != '.') text += '.';
  std::size_t count = 0;
  std::size_t start = 0;
  for (std::size_t dot = text.find('.'); dot != std::string::npos && count < kMaxConfiguredNames;
       start = dot + 1, dot = text.find('.', start)) {
    if (dot == start) continue;  // empty run
    names[count++] = platform::ToLowerText(text.substr(start, dot - start));
  }
  return count;
}

}  // namespace wizard
