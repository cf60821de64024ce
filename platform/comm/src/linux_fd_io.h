// Bounded waits, reads and writes on a non-blocking file descriptor: the part
// that the serial line and the TCP stream share on this system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>

#include "platform/comm/byte_stream.h"

namespace platform::comm {

// A file descriptor closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  int Release();
  void Reset();

 private:
  int fd_ = -1;
};

// errno as a system error code.
std::error_code LastSystemError();

// Waits until fd is readable (or writable) or the deadline passes. A line
// that hung up with nothing left to read is PeerClosed at once.
std::error_code WaitReady(int fd, bool forWrite, Deadline deadline);

// Writes all bytes before the deadline; send() with no SIGPIPE for a socket.
std::error_code WriteAllFd(int fd, std::span<const std::uint8_t> data, Deadline deadline, bool socket);

std::error_code ReadSomeFd(int fd, std::span<std::uint8_t> data, Deadline deadline, std::size_t& got);

}  // namespace platform::comm
