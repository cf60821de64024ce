// A byte stream to a peer (a serial line or a TCP connection) whose every
// wait ends at a deadline, so that a silent peer cannot hang its user.
// Failures are system error codes (platform/devices/error_codes.h): a wait
// that reached its deadline is ERROR_SEM_TIMEOUT, a peer that closed the
// connection or a line that hung up is ERROR_DEVICE_NOT_CONNECTED.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>

namespace platform::comm {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

Deadline DeadlineAfter(int milliseconds);

std::error_code TimedOut();
std::error_code PeerClosed();

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Writes all bytes before the deadline.
  virtual std::error_code WriteAll(std::span<const std::uint8_t> data, Deadline deadline) = 0;
  // Reads what has arrived, at most data.size() bytes, waiting until the
  // deadline for the first one; got is at least 1 on success.
  virtual std::error_code ReadSome(std::span<std::uint8_t> data, Deadline deadline, std::size_t& got) = 0;

  // Reads exactly data.size() bytes before the deadline.
  std::error_code ReadExact(std::span<std::uint8_t> data, Deadline deadline);
  // Reads count bytes and drops them.
  std::error_code Skip(std::size_t count, Deadline deadline);
};

}  // namespace platform::comm
