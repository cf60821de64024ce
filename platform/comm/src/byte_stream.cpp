/*
 * Builds deadlines and the two shared error codes, and gives every stream exact reads and skips on
 * top of its own ReadSome. Each derived stream then supplies only one bounded partial read, and
 * all pieces of one request share a single deadline.
 */
#include "platform/comm/byte_stream.h"

#include <algorithm>
#include <array>

#include "platform/devices/error_codes.h"

namespace platform::comm {

Deadline DeadlineAfter(int milliseconds) { return Clock::now() + std::chrono::milliseconds(milliseconds); }

std::error_code TimedOut() { return SystemError(ERROR_SEM_TIMEOUT); }
std::error_code PeerClosed() { return SystemError(ERROR_DEVICE_NOT_CONNECTED); }

std::error_code ByteStream::ReadExact(std::span<std::uint8_t> data, Deadline deadline) {
  while (!data.empty()) {
    std::size_t got = 0;
    if (auto failed = ReadSome(data, deadline, got)) return failed;
    data = data.subspan(got);
  }
  return {};
}

std::error_code ByteStream::Skip(std::size_t count, Deadline deadline) {
  std::array<std::uint8_t, 512> sink{};
  while (count > 0) {
    std::size_t got = 0;
    // Reads at most 512 bytes at a time into a scratch buffer, all against the same deadline;
    // skipping 1200 bytes asks for 512, 512, then 176, fewer whenever ReadSome returns less.
    if (auto failed = ReadSome(std::span(sink).first(std::min(count, sink.size())), deadline, got)) return failed;
    count -= got;
  }
  return {};
}

}  // namespace platform::comm
