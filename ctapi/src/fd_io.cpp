/*
 * Moves bytes through a non-blocking descriptor, with every wait bounded by one absolute deadline
 * that the caller passes in. WriteAll writes first and waits only when the descriptor would block,
 * while ReadExact waits before every read. UniqueFd owns a descriptor and closes it on Reset or on
 * destruction.
 */
#include "fd_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "platform/devices/error_codes.h"

namespace ctapi {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    // The held descriptor is closed before the other's is taken; the self-check above keeps a
    // self-move from closing the descriptor it keeps.
    Reset();
    fd_ = other.Release();
  }
  return *this;
}

int UniqueFd::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::error_code TimedOut() { return platform::SystemError(platform::ERROR_SEM_TIMEOUT); }
std::error_code PeerClosed() { return platform::SystemError(platform::ERROR_DEVICE_NOT_CONNECTED); }
std::error_code LastSystemError() { return platform::SystemError(platform::ErrorFromErrno(errno)); }

Clock::time_point DeadlineAfter(int milliseconds) {
  return Clock::now() + std::chrono::milliseconds(milliseconds);
}

std::error_code WaitReady(int fd, bool forWrite, Clock::time_point deadline) {
  for (;;) {
    // Rounded up so that a fraction of a millisecond still polls once: 0.4 ms left polls for 1 ms
    // rather than reporting a timeout early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return TimedOut();
    pollfd entry{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    // Each poll lasts at most 60 s, so a 600000 ms deadline is reached after about ten empty
    // polls, each looping back to the deadline check.
    int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 60000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return LastSystemError();
    }
    if (ready == 0) continue;  // the loop re-checks the deadline
    if ((entry.revents & POLLNVAL) != 0) return platform::SystemError(platform::ERROR_INVALID_PARAMETER);
    // POLLHUP with data still queued reads the data first; read() then reports
    // the end. A hung-up line with nothing left (a tty whose device was
    // unplugged) ends the exchange now instead of at its deadline.
    const short wanted = forWrite ? POLLOUT : POLLIN;
    if ((entry.revents & wanted) == 0 && (entry.revents & (POLLHUP | POLLERR)) != 0) return PeerClosed();
    return {};
  }
}

namespace {

// Sockets must not raise SIGPIPE in the host program; serial devices cannot use send().
ssize_t WriteSome(int fd, const std::uint8_t* data, std::size_t length) {
  struct stat info {};
  // Checked on every call, so one function serves both sockets and serial devices without the
  // caller saying which.
  if (::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode)) return ::send(fd, data, length, MSG_NOSIGNAL);
  return ::write(fd, data, length);
}

}  // namespace

std::error_code WriteAll(int fd, const std::uint8_t* data, std::size_t length, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t written = WriteSome(fd, data + done, length - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto failed = WaitReady(fd, true, deadline)) return failed;
      continue;
    }
    // A zero-byte write or one of these errors means the other end is gone, and it is reported as
    // PeerClosed rather than as the raw errno.
    if (written == 0 || errno == EPIPE || errno == EIO || errno == ECONNRESET) return PeerClosed();
    return LastSystemError();
  }
  return {};
}

std::error_code ReadExact(int fd, std::uint8_t* target, std::size_t length, Clock::time_point deadline) {
  std::array<std::uint8_t, 512> sink{};
  std::size_t done = 0;
  while (done < length) {
    if (auto failed = WaitReady(fd, false, deadline)) return failed;
    std::size_t want = length - done;
    std::uint8_t* into = target != nullptr ? target + done : sink.data();
    // Discarded bytes pass through the 512-byte sink in slices: skipping 1300 bytes takes reads of
    // at most 512, 512 and then 276.
    if (target == nullptr) want = std::min(want, sink.size());
    ssize_t got = ::read(fd, into, want);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
      continue;
    }
    if (got == 0) return PeerClosed();
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return (errno == EIO || errno == ECONNRESET) ? PeerClosed() : LastSystemError();
  }
  return {};
}

}  // namespace ctapi
