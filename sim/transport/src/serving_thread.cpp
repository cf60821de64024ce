/*
 * Each transport thread blocks in poll on its own fd and an eventfd together. Stop writes to the
 * eventfd, which makes any wait report Stopped, then joins the thread. ReadSome and WriteAll are
 * built on that wait, so no blocking call outlives a stop request. AnswerSource holds a lock
 * around tamper changes and their use.
 */
#include "serving_thread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim::transport {

ServingThread::ServingThread() : stopFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ServingThread::~ServingThread() {
  Stop();
  if (stopFd_ >= 0) ::close(stopFd_);
}

void ServingThread::Start(std::function<void()> body) { thread_ = std::thread(std::move(body)); }

void ServingThread::Stop() {
  if (!thread_.joinable()) return;
  std::uint64_t one = 1;
  // The eventfd counter is never read back, so it stays nonzero and every later wait in the thread
  // also sees the stop, not only the one in progress.
  [[maybe_unused]] auto written = ::write(stopFd_, &one, sizeof one);
  thread_.join();
}

ServingThread::Wait ServingThread::WaitFor(int fd, short events, int timeoutMs) const {
  for (;;) {
    pollfd entries[2] = {{fd, events, 0}, {stopFd_, POLLIN, 0}};
    int ready = ::poll(entries, 2, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    // A stop wins over readiness: if fd and the eventfd are ready in the same poll, the result is
    // Stopped.
    if (ready < 0 || entries[1].revents != 0) return Wait::Stopped;
    if (ready == 0) return Wait::Idle;
    if (entries[0].revents != 0) return Wait::Ready;
  }
}

bool ServingThread::WaitReadable(int fd) const { return WaitFor(fd, POLLIN, -1) == Wait::Ready; }

long ServingThread::ReadSome(int fd, std::uint8_t* into, std::size_t capacity, int idleMs) const {
  for (;;) {
    Wait wait = WaitFor(fd, POLLIN, idleMs);
    if (wait == Wait::Idle) return kReadIdle;
    if (wait != Wait::Ready) return -1;
    ssize_t got = ::read(fd, into, capacity);
    if (got >= 0) return got;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    // EIO and ECONNRESET are reported as end of input, the same 0 that a closed peer gives.
    return errno == EIO || errno == ECONNRESET ? 0 : -1;
  }
}

bool ServingThread::WriteAll(int fd, const std::vector<std::uint8_t>& bytes) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (WaitFor(fd, POLLOUT, -1) != Wait::Ready) return false;
    // send() keeps a vanished TCP peer from raising SIGPIPE; a pty is no socket.
    ssize_t put = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    // On the pty, send fails with ENOTSOCK, and the same bytes go out through write instead.
    if (put < 0 && errno == ENOTSOCK) put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put > 0) {
      done += static_cast<std::size_t>(put);
    } else if (put < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      return false;
    }
  }
  return true;
}

void AnswerSource::SetTamper(FrameTamper tamper) {
  std::lock_guard guard(lock_);
  tamper_ = std::move(tamper);
}

void AnswerSource::Tamper(std::vector<std::uint8_t>& frame) const {
  std::lock_guard guard(lock_);
  if (tamper_) tamper_(frame);
}

std::string ErrnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace sim::transport
