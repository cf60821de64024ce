#include "linux_fd_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/devices/error_codes.h"

namespace platform::comm {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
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

std::error_code LastSystemError() { return SystemError(ErrorFromErrno(errno)); }

std::error_code WaitReady(int fd, bool forWrite, Deadline deadline) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return TimedOut();
    pollfd entry{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 60000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return LastSystemError();
    }
    if (ready == 0) continue;  // the loop re-checks the deadline
    if ((entry.revents & POLLNVAL) != 0) return SystemError(ERROR_INVALID_PARAMETER);
    // POLLHUP with data still queued reads the data first; read() then reports
    // the end. A hung-up line with nothing left (a tty whose device was
    // unplugged) ends the exchange now instead of at its deadline.
    const short wanted = forWrite ? POLLOUT : POLLIN;
    if ((entry.revents & wanted) == 0 && (entry.revents & (POLLHUP | POLLERR)) != 0) return PeerClosed();
    return {};
  }
}

std::error_code WriteAllFd(int fd, std::span<const std::uint8_t> data, Deadline deadline, bool socket) {
  std::size_t done = 0;
  while (done < data.size()) {
    // Sockets must not raise SIGPIPE in the host program; serial devices cannot use send().
    const ssize_t written = socket ? ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL)
                                   : ::write(fd, data.data() + done, data.size() - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto failed = WaitReady(fd, true, deadline)) return failed;
      continue;
    }
    if (written == 0 || errno == EPIPE || errno == EIO || errno == ECONNRESET) return PeerClosed();
    return LastSystemError();
  }
  return {};
}

std::error_code ReadSomeFd(int fd, std::span<std::uint8_t> data, Deadline deadline, std::size_t& got) {
  got = 0;
  for (;;) {
    if (auto failed = WaitReady(fd, false, deadline)) return failed;
    const ssize_t n = ::read(fd, data.data(), data.size());
    if (n > 0) {
      got = static_cast<std::size_t>(n);
      return {};
    }
    if (n == 0) return PeerClosed();
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return (errno == EIO || errno == ECONNRESET) ? PeerClosed() : LastSystemError();
  }
}

}  // namespace platform::comm
