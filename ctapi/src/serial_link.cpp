#include "serial_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

#include "ct_errors.h"
#include "fd_io.h"
#include "platform/devices/error_codes.h"

namespace ctapi {

namespace {

// Lines on which an exchange failed and an answer may still be on its way,
// by device path and the time the exchange was given up. They outlive the
// link, so that CT_close and CT_init do not forget them.
class UnsettledLines {
 public:
  void Mark(const std::string& path, Clock::time_point since) {
    std::lock_guard guard(lock_);
    lines_[path] = since;
  }
  std::optional<Clock::time_point> Take(const std::string& path) {
    std::lock_guard guard(lock_);
    auto found = lines_.find(path);
    if (found == lines_.end()) return std::nullopt;
    Clock::time_point since = found->second;
    lines_.erase(found);
    return since;
  }

 private:
  std::mutex lock_;
  std::map<std::string, Clock::time_point> lines_;
};

UnsettledLines& Unsettled() {
  static UnsettledLines lines;
  return lines;
}

class SerialLink final : public Link {
 public:
  SerialLink(UniqueFd fd, std::string path, int timeoutMs)
      : fd_(std::move(fd)), path_(std::move(path)), timeoutMs_(timeoutMs), unsettledSince_(Unsettled().Take(path_)) {}
  ~SerialLink() override {
    // The exclusive mode stays with the tty, not the descriptor: a line that
    // another descriptor keeps open (the simulator's pseudo-terminal) must be
    // given back.
    ::ioctl(fd_.Get(), TIOCNXCL);
    if (unsettledSince_) Unsettled().Mark(path_, *unsettledSince_);
  }
  SerialLink(const SerialLink&) = delete;
  SerialLink& operator=(const SerialLink&) = delete;

  std::error_code Transmit(std::uint8_t dad, std::uint8_t sad, std::span<const std::uint8_t> command,
                           std::size_t capacity, Answer& answer) override {
    if (command.size() > 0xFFFF) return CtError::Invalid;
    if (hungUp_) return PeerClosed();
    // An answer to an earlier command that was given up may still come: it
    // must not be taken for the answer to this one.
    if (unsettledSince_) {
      if (auto unsettled = SettleLine(*unsettledSince_)) return unsettled;
    }
    unsettledSince_.reset();
    ::tcflush(fd_.Get(), TCIFLUSH);
    auto deadline = DeadlineAfter(timeoutMs_);
    std::error_code result = WriteAll(fd_.Get(), Encode(dad, sad, command).data(), 5 + command.size() + 1, deadline);
    if (!result) result = Receive(dad, sad, deadline, capacity, answer);
    if (result && result != CtError::Memory) {
      // A line whose device went away carries no late answer: a terminal
      // plugged in later under the same name starts clean.
      if (HungUp()) hungUp_ = true;
      else unsettledSince_ = Clock::now();
    }
    return result;
  }

 private:
  // Discards input until the line has been quiet for one answer timeout
  // since the failed exchange (or the last byte that came after it). Bounded:
  // a line that never falls quiet fails this exchange too.
  std::error_code SettleLine(Clock::time_point since) {
    const auto quiet = std::chrono::milliseconds(timeoutMs_);
    const auto giveUp = Clock::now() + kSettleBudgetTimeouts * quiet;
    std::array<std::uint8_t, 256> sink{};
    for (;;) {
      auto quietUntil = since + quiet;
      if (Clock::now() >= quietUntil) return {};
      std::error_code ready = Clock::now() < giveUp ? WaitReady(fd_.Get(), false, std::min(quietUntil, giveUp))
                                                    : CtError::Transmission;  // never quiet
      if (ready == TimedOut()) continue;
      if (ready) {
        unsettledSince_ = since;
        return ready;
      }
      ssize_t got = ::read(fd_.Get(), sink.data(), sink.size());
      if (got > 0) {
        since = Clock::now();
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        unsettledSince_ = since;
        return got == 0 ? PeerClosed() : LastSystemError();
      }
    }
  }

  bool HungUp() const {
    pollfd entry{fd_.Get(), POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  }

  static std::vector<std::uint8_t> Encode(std::uint8_t dad, std::uint8_t sad, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> frame{kSerialStart, dad, sad, static_cast<std::uint8_t>(data.size() >> 8),
                                    static_cast<std::uint8_t>(data.size() & 0xFF)};
    frame.insert(frame.end(), data.begin(), data.end());
    std::uint8_t check = 0;
    for (std::size_t i = 1; i < frame.size(); ++i) check ^= frame[i];
    frame.push_back(check);
    return frame;
  }

  std::error_code Receive(std::uint8_t dad, std::uint8_t sad, Clock::time_point deadline, std::size_t capacity,
                      Answer& answer) {
    // Line noise before the answer is passed over: the answer begins with
    // STX and the command's two addresses swapped.
    std::array<std::uint8_t, 5> header{};
    if (auto failed = ReadExact(fd_.Get(), header.data(), header.size(), deadline)) return failed;
    while (header[0] != kSerialStart || header[1] != sad || header[2] != dad) {
      std::copy(header.begin() + 1, header.end(), header.begin());
      if (auto failed = ReadExact(fd_.Get(), &header.back(), 1, deadline)) return failed;
    }
    std::size_t length = (std::size_t{header[3]} << 8) | header[4];
    if (length > capacity) {
      // Read the rest away so the line is clean for the next command.
      ReadExact(fd_.Get(), nullptr, length + 1, deadline);
      return CtError::Memory;
    }
    std::vector<std::uint8_t> data(length + 1);
    if (auto failed = ReadExact(fd_.Get(), data.data(), data.size(), deadline)) return failed;
    std::uint8_t check = 0;
    for (std::size_t i = 1; i < header.size(); ++i) check ^= header[i];
    for (std::uint8_t byte : data) check ^= byte;
    if (check != 0) return CtError::Transmission;  // the BCC itself was XORed in: a good frame gives 0
    data.pop_back();
    answer.dad = header[1];
    answer.sad = header[2];
    answer.data = std::move(data);
    return {};
  }

  // How many answer timeouts a line may take to fall quiet.
  static constexpr int kSettleBudgetTimeouts = 3;

  UniqueFd fd_;
  std::string path_;
  int timeoutMs_;
  std::optional<Clock::time_point> unsettledSince_;
  bool hungUp_ = false;
};

// Raw 8N1 at the line speed of the terminals' serial interface; a USB
// virtual COM port ignores the speed.
bool MakeRaw(int fd) {
  termios mode{};
  if (::tcgetattr(fd, &mode) != 0) return false;
  ::cfmakeraw(&mode);
  mode.c_cflag |= CLOCAL | CREAD;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  ::cfsetispeed(&mode, B115200);
  ::cfsetospeed(&mode, B115200);
  return ::tcsetattr(fd, TCSANOW, &mode) == 0;
}

void ExplainOpenFailure(const std::string& devicePath, int error) {
  if (error == EACCES || error == EPERM)
    std::fprintf(stderr,
                 "Cannot open the terminal's serial line %s: access denied. Install the udev rules file "
                 "70-voxa-terminals.rules (into /etc/udev/rules.d), run 'sudo udevadm control --reload-rules', "
                 "then unplug and plug in the terminal; or add your user to the plugdev group and log in again.\n",
                 devicePath.c_str());
  else if (error == EBUSY)
    std::fprintf(stderr, "The terminal's serial line %s is in use by another program.\n", devicePath.c_str());
}

}  // namespace

std::error_code OpenSerialLink(const std::string& devicePath, int timeoutMs, std::unique_ptr<Link>& link) {
  UniqueFd fd(::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) {
    ExplainOpenFailure(devicePath, errno);
    return LastSystemError();
  }
  if (!::isatty(fd.Get())) return platform::SystemError(platform::ERROR_INVALID_PARAMETER);
  // A COM port belongs to one user at a time; the lock goes with the descriptor,
  // so a program that dies leaves the port free. It is taken before the line
  // is set up, so that a user's settings are never changed under it.
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return platform::SystemError(platform::ERROR_SHARING_VIOLATION);
  // Programs that do not lock (a modem manager probing new ttys, a terminal
  // program) cannot open the line while we hold it either. A line that knows
  // no exclusive mode (ENOTTY: some emulated or network ttys) keeps the lock.
  if (::ioctl(fd.Get(), TIOCEXCL) != 0 && errno != ENOTTY) return LastSystemError();
  if (!MakeRaw(fd.Get())) {
    const std::error_code failed = LastSystemError();
    ::ioctl(fd.Get(), TIOCNXCL);
    return failed;
  }
  ::tcflush(fd.Get(), TCIOFLUSH);
  link = std::make_unique<SerialLink>(std::move(fd), devicePath, timeoutMs);
  return {};
}

}  // namespace ctapi
