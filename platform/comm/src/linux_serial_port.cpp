// A COM port on this system: a tty, held with flock and the exclusive mode.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "linux_fd_io.h"
#include "platform/comm/serial_port.h"
#include "platform/devices/com_port_numbers.h"
#include "platform/devices/error_codes.h"

namespace platform::comm {
namespace {

inline constexpr const char* kDefaultComDir = "/run/voxa/com";

class TtyPort final : public SerialPort {
 public:
  explicit TtyPort(UniqueFd fd) : fd_(std::move(fd)) {}
  ~TtyPort() override {
    // The exclusive mode stays with the tty, not the descriptor: a line that
    // another descriptor keeps open (the simulator's pseudo-terminal) must be
    // given back.
    ::ioctl(fd_.Get(), TIOCNXCL);
  }
  TtyPort(const TtyPort&) = delete;
  TtyPort& operator=(const TtyPort&) = delete;

  std::error_code WriteAll(std::span<const std::uint8_t> data, Deadline deadline) override {
    return WriteAllFd(fd_.Get(), data, deadline, false);
  }
  std::error_code ReadSome(std::span<std::uint8_t> data, Deadline deadline, std::size_t& got) override {
    return ReadSomeFd(fd_.Get(), data, deadline, got);
  }
  void DiscardInput() override { ::tcflush(fd_.Get(), TCIFLUSH); }
  bool HungUp() override {
    pollfd entry{fd_.Get(), POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  }

 private:
  UniqueFd fd_;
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

std::error_code OpenSerialPort(const std::string& devicePath, std::unique_ptr<SerialPort>& port) {
  UniqueFd fd(::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) {
    const std::error_code failed = LastSystemError();
    ExplainOpenFailure(devicePath, errno);
    return failed;
  }
  if (!::isatty(fd.Get())) return SystemError(ERROR_INVALID_PARAMETER);
  // A COM port belongs to one user at a time; the lock goes with the descriptor,
  // so a program that dies leaves the port free. It is taken before the line
  // is set up, so that a user's settings are never changed under it.
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return SystemError(ERROR_SHARING_VIOLATION);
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
  port = std::make_unique<TtyPort>(std::move(fd));
  return {};
}

std::string SystemComPortPath(std::uint16_t number) {
  // A terminal plugged in as a USB virtual COM port: its tty, by the number
  // the device list named it with.
  if (auto node = TerminalComPortNode(number)) return *node;
  return std::string(kDefaultComDir) + "/COM" + std::to_string(number);
}

}  // namespace platform::comm
