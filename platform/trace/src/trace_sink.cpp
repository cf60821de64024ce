// The trace file: created new-only and private to the user, written a whole
// line at a time (a crash loses no more than the line being built), capped,
// then closed with one line that says why it stopped.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/trace/trace.h"
#include "trace_file.h"
#include "trace_sink.h"

namespace platform::trace {
namespace {

using detail::FileTarget;
using detail::CreatePrivateFile;
using detail::ProcessId;
using detail::ProgramName;
using detail::StandardErrorTarget;
using detail::WriteAll;

// The state stays Unread until Enabled first checks the environment setting. StartFile,
// StartStandardError and Stop move it straight to On or Off, so the setting is then never read.
enum class State { Unread, Off, On };

struct Sink {
  std::mutex lock;
  // Atomic so that Enabled can test it on every hook call without the lock. The acquire loads pair
  // with the release store in BeginLocked.
  std::atomic<State> state{State::Unread};
  FileTarget target;         // guarded by lock
  bool full = false;         // guarded by lock
  std::uint64_t written = 0;  // guarded by lock
  std::uint64_t limit = kDefaultLimitBytes;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

Sink& TheSink() {
  // The sink is never deleted, so tracing from static destructors still finds a live sink.
  static Sink* sink = new Sink;  // lives to the very end: destructors of other modules may still trace
  return *sink;
}

void CloseLocked(Sink& sink) { detail::Close(sink.target); }

// Under the sink's lock: takes the target and writes the header line.
void BeginLocked(Sink& sink, FileTarget target, std::uint64_t limit) {
  CloseLocked(sink);
  sink.target = target;
  sink.full = false;
  sink.written = 0;
  sink.limit = limit;
  sink.start = std::chrono::steady_clock::now();
  std::string header = "{\"us\":0,\"event\":\"trace\",\"format\":\"voxa-trace\",\"version\":" +
                       std::to_string(kFormatVersion) + ",\"program\":" + Quoted(ProgramName()) +
                       ",\"pid\":" + std::to_string(ProcessId()) + "}\n";
  // written counts only bytes that reached the target, and the header counts toward the limit.
  if (WriteAll(sink.target, header.data(), header.size())) sink.written = header.size();
  sink.state.store(State::On, std::memory_order_release);
}

void ReadSettingLocked(Sink& sink) {
  // Rechecked under the lock so that threads racing in from Unread read the setting only once. Off
  // is stored first, so any failure below leaves tracing off.
  if (sink.state.load() != State::Unread) return;
  sink.state.store(State::Off);
  const char* setting = std::getenv("VOXA_TRACE");
  if (setting == nullptr || *setting == '\0') return;
  FileTarget target;
  // Creation is new-only: an existing path gives EEXIST and is left untouched, and the reason goes
  // to standard error.
  if (const int error = CreatePrivateFile(setting, target); error != 0) {
    std::fprintf(stderr, "VOXA_TRACE: cannot create the trace file '%s' (%s); nothing is traced. "
                         "The file must not exist yet.\n", setting, std::strerror(error));
    return;
  }
  BeginLocked(sink, target, kDefaultLimitBytes);
}

}  // namespace

// Only while the state is still Unread does a caller take the lock; after that, this is a single
// atomic load.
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

// Returns 0, or the errno from creating the file. Any previous target is already closed and the
// state is Off, so a failed call leaves tracing off.
int StartFile(const std::string& path, std::uint64_t limitBytes) {
  Sink& sink = TheSink();
  std::lock_guard guard(sink.lock);
  CloseLocked(sink);
  sink.state.store(State::Off);
  FileTarget target;
  if (const int error = CreatePrivateFile(path, target); error != 0) return error;
  BeginLocked(sink, target, limitBytes);
  return 0;
}

void StartStandardError(std::uint64_t limitBytes) {
  Sink& sink = TheSink();
  std::lock_guard guard(sink.lock);
  // BeginLocked closes any previous target itself before taking standard error.
  BeginLocked(sink, StandardErrorTarget(), limitBytes);
}

void Stop() {
  Sink& sink = TheSink();
  std::lock_guard guard(sink.lock);
  CloseLocked(sink);
  sink.state.store(State::Off);
}

namespace detail {

// Takes the non-recursive lock, so nothing may call it while the lock is held. This is why
// WriteLine computes its own timestamp inline.
std::int64_t ElapsedMicroseconds() {
  Sink& sink = TheSink();
  std::lock_guard guard(sink.lock);
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - sink.start)
      .count();
}

void WriteLine(const std::string& line) {
  Sink& sink = TheSink();
  std::lock_guard guard(sink.lock);
  if (sink.target.handle == FileTarget::kNone || sink.full) return;
  // The +1 is the newline. With a limit of 1000 and 990 bytes written, a 9-byte line fits exactly,
  // but a 10-byte line sets full. The stopped line is then written uncounted, and every later line
  // is dropped until a restart.
  if (sink.written + line.size() + 1 > sink.limit) {
    sink.full = true;
    const std::string stop = "{\"us\":" +
                             std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                                                std::chrono::steady_clock::now() - sink.start)
                                                .count()) +
                             ",\"event\":\"stopped\",\"reason\":\"size limit\",\"limitBytes\":" +
                             std::to_string(sink.limit) + "}\n";
    (void)WriteAll(sink.target, stop.data(), stop.size());
    return;
  }
  std::string out = line;
  out.push_back('\n');
  // A failed write drops the line without counting it, and tracing carries on.
  if (WriteAll(sink.target, out.data(), out.size())) sink.written += out.size();
}

}  // namespace detail
}  // namespace platform::trace
