// Bounded reads and writes on a non-blocking file descriptor (serial device
// or socket): every wait ends at a deadline, so a silent peer cannot hang us.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <system_error>

namespace ctapi {

using Clock = std::chrono::steady_clock;

// How a wait or transfer ends, besides success: the deadline passed, the peer
// closed or hung up, or the system error the call reported.
std::error_code TimedOut();
std::error_code PeerClosed();
std::error_code LastSystemError();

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

Clock::time_point DeadlineAfter(int milliseconds);

// Waits until fd is readable (or writable) or the deadline passes.
std::error_code WaitReady(int fd, bool forWrite, Clock::time_point deadline);

// Writes all bytes before the deadline.
std::error_code WriteAll(int fd, const std::uint8_t* data, std::size_t length, Clock::time_point deadline);

// Reads exactly length bytes before the deadline; a null target discards them.
std::error_code ReadExact(int fd, std::uint8_t* target, std::size_t length, Clock::time_point deadline);

}  // namespace ctapi
