// The trace file: created new-only and private to the user, written a whole
// line at a time (a crash loses no more than the line being built), capped,
// then closed with one line that says why it stopped.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "platform/trace/trace.h"
#include "trace_sink.h"

namespace platform::trace {
namespace {

enum class State { Unread, Off, On };

struct Sink {
  std::mutex lock;
  std::atomic<State> state{State::Unread};
  int fd = -1;               // guarded by lock
  bool ownsFd = false;       // guarded by lock
  bool full = false;         // guarded by lock
  std::uint64_t written = 0;  // guarded by lock
  std::uint64_t limit = kDefaultLimitBytes;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

Sink& TheSink() {
  static Sink* sink = new Sink;  // lives to the very end: destructors of other modules may still trace
  return *sink;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string ProgramName() {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

void CloseLocked(Sink& sink) {
  if (sink.ownsFd && sink.fd >= 0) ::close(sink.fd);
  sink.fd = -1;
  sink.ownsFd = false;
}

// Under the sink's lock: takes fd and writes the header line.
void BeginLocked(Sink& sink, int fd, bool owns, std::uint64_t limit) {
  CloseLocked(sink);
  sink.fd = fd;
  sink.ownsFd = owns;
  sink.full = false;
  sink.written = 0;
  sink.limit = limit;
  sink.start = std::chrono::steady_clock::now();
  std::string header = "{\"us\":0,\"event\":\"trace\",\"format\":\"voxa-trace\",\"version\":" +
                       std::to_string(kFormatVersion) + ",\"program\":" + Quoted(ProgramName()) +
                       ",\"pid\":" + std::to_string(::getpid()) + "}\n";
  if (WriteAll(fd, header.data(), header.size())) sink.written = header.size();
  sink.state.store(State::On, std::memory_order_release);
}

int OpenNew(const std::string& path, int& fd) {
  fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  return fd < 0 ? errno : 0;
}

void ReadSettingLocked(Sink& sink) {
  if (sink.state.load() != State::Unread) return;
  sink.state.store(State::Off);
  const char* setting = std::getenv("VOXA_TRACE");
  if (setting == nullptr || *setting == '\0') return;
  int fd = -1;
  if (const int error = OpenNew(setting, fd); error != 0) {
    std::fprintf(stderr, "VOXA_TRACE: cannot create the trace file '%s' (%s); nothing is traced. "
                         "The file must not exist yet.\n", setting, std::strerror(error));
    return;
  }
  BeginLocked(sink, fd, true, kDefaultLimitBytes);
}

}  // namespace

bool Enabled() {
  Sink& sink = TheSink();
  State state = sink.state.load(std::memory_order_acquire);
  if (state == State::Unread) {
    std::lock_guard guard(sink.lock);
    ReadSettingLocked(sink);
    state = sink.state.load(std::memory_order_acquire);
  }
  return state == State::On;
}

int StartFile(const std::string& path, std::uint64_t limitBytes) {
  Sink& sink = TheSink();
  std::lock_guard guard(sink.lock);
  CloseLocked(sink);
  sink.state.store(State::Off);
  int fd = -1;
  if (const int error = OpenNew(path, fd); error != 0) return error;
  BeginLocked(sink, fd, true, limitBytes);
  return 0;
}

void StartStandardError(std::uint64_t limitBytes) {
  Sink& sink = TheSink();
  std::lock_guard guard(sink.lock);
  BeginLocked(sink, STDERR_FILENO, false, limitBytes);
}

void Stop() {
  Sink& sink = TheSink();
  std::lock_guard guard(sink.lock);
  CloseLocked(sink);
  sink.state.store(State::Off);
}

namespace detail {

std::int64_t ElapsedMicroseconds() {
  Sink& sink = TheSink();
  std::lock_guard guard(sink.lock);
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - sink.start)
      .count();
}

void WriteLine(const std::string& line) {
  Sink& sink = TheSink();
  std::lock_guard guard(sink.lock);
  if (sink.fd < 0 || sink.full) return;
  if (sink.written + line.size() + 1 > sink.limit) {
    sink.full = true;
    const std::string stop = "{\"us\":" +
                             std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                                                std::chrono::steady_clock::now() - sink.start)
                                                .count()) +
                             ",\"event\":\"stopped\",\"reason\":\"size limit\",\"limitBytes\":" +
                             std::to_string(sink.limit) + "}\n";
    (void)WriteAll(sink.fd, stop.data(), stop.size());
    return;
  }
  std::string out = line;
  out.push_back('\n');
  if (WriteAll(sink.fd, out.data(), out.size())) sink.written += out.size();
}

}  // namespace detail
}  // namespace platform::trace
