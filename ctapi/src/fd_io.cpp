#include "fd_io.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace ctapi {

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

Clock::time_point DeadlineAfter(int milliseconds) {
  return Clock::now() + std::chrono::milliseconds(milliseconds);
}

IoResult WaitReady(int fd, bool forWrite, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return IoResult::TimedOut;
    pollfd entry{fd, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 60000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return IoResult::Failed;
    }
    if (ready == 0) continue;  // the loop re-checks the deadline
    if ((entry.revents & POLLNVAL) != 0) return IoResult::Failed;
    // POLLHUP with data still queued reads the data first; read() then reports
    // the end. A hung-up line with nothing left (a tty whose device was
    // unplugged) ends the exchange now instead of at its deadline.
    const short wanted = forWrite ? POLLOUT : POLLIN;
    if ((entry.revents & wanted) == 0 && (entry.revents & (POLLHUP | POLLERR)) != 0) return IoResult::Closed;
    return IoResult::Ok;
  }
}

namespace {

// Sockets must not raise SIGPIPE in the host program; serial devices cannot use send().
ssize_t WriteSome(int fd, const std::uint8_t* data, std::size_t length) {
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode)) return ::send(fd, data, length, MSG_NOSIGNAL);
  return ::write(fd, data, length);
}

}  // namespace

IoResult WriteAll(int fd, const std::uint8_t* data, std::size_t length, Clock::time_point deadline) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t written = WriteSome(fd, data + done, length - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      IoResult ready = WaitReady(fd, true, deadline);
      if (ready != IoResult::Ok) return ready;
      continue;
    }
    return (written < 0 && (errno == EPIPE || errno == EIO || errno == ECONNRESET)) ? IoResult::Closed
                                                                                   : IoResult::Failed;
  }
  return IoResult::Ok;
}

IoResult ReadExact(int fd, std::uint8_t* target, std::size_t length, Clock::time_point deadline) {
  std::array<std::uint8_t, 512> sink{};
  std::size_t done = 0;
  while (done < length) {
    IoResult ready = WaitReady(fd, false, deadline);
    if (ready != IoResult::Ok) return ready;
    std::size_t want = length - done;
    std::uint8_t* into = target != nullptr ? target + done : sink.data();
    if (target == nullptr) want = std::min(want, sink.size());
    ssize_t got = ::read(fd, into, want);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
      continue;
    }
    if (got == 0) return IoResult::Closed;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return (errno == EIO || errno == ECONNRESET) ? IoResult::Closed : IoResult::Failed;
  }
  return IoResult::Ok;
}

}  // namespace ctapi
