#include "serial_link.h"

#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <array>

#include "ctapi.h"
#include "fd_io.h"

namespace ctapi {

namespace {

class SerialLink final : public Link {
 public:
  SerialLink(UniqueFd fd, int timeoutMs) : fd_(std::move(fd)), timeoutMs_(timeoutMs) {}

  std::int8_t Transmit(std::uint8_t dad, std::uint8_t sad, std::span<const std::uint8_t> command,
                       std::size_t capacity, Answer& answer) override {
    if (command.size() > 0xFFFF) return CT_ERR_INVALID;
    // Whatever is left of an earlier answer that came too late must not be
    // taken for the start of this one.
    ::tcflush(fd_.Get(), TCIFLUSH);
    auto deadline = DeadlineAfter(timeoutMs_);
    if (WriteAll(fd_.Get(), Encode(dad, sad, command).data(), 5 + command.size() + 1, deadline) != IoResult::Ok) {
      return CT_ERR_TRANS;
    }
    return Receive(deadline, capacity, answer);
  }

 private:
  static std::vector<std::uint8_t> Encode(std::uint8_t dad, std::uint8_t sad, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> frame{kSerialStart, dad, sad, static_cast<std::uint8_t>(data.size() >> 8),
                                    static_cast<std::uint8_t>(data.size() & 0xFF)};
    frame.insert(frame.end(), data.begin(), data.end());
    std::uint8_t check = 0;
    for (std::size_t i = 1; i < frame.size(); ++i) check ^= frame[i];
    frame.push_back(check);
    return frame;
  }

  std::int8_t Receive(Clock::time_point deadline, std::size_t capacity, Answer& answer) {
    std::array<std::uint8_t, 5> header{};
    if (ReadExact(fd_.Get(), header.data(), header.size(), deadline) != IoResult::Ok) return CT_ERR_TRANS;
    if (header[0] != kSerialStart) return CT_ERR_TRANS;
    std::size_t length = (std::size_t{header[3]} << 8) | header[4];
    if (length > capacity) {
      // Read the rest away so the line is clean for the next command.
      ReadExact(fd_.Get(), nullptr, length + 1, deadline);
      return CT_ERR_MEMORY;
    }
    std::vector<std::uint8_t> data(length + 1);
    if (ReadExact(fd_.Get(), data.data(), data.size(), deadline) != IoResult::Ok) return CT_ERR_TRANS;
    std::uint8_t check = 0;
    for (std::size_t i = 1; i < header.size(); ++i) check ^= header[i];
    for (std::uint8_t byte : data) check ^= byte;
    if (check != 0) return CT_ERR_TRANS;  // the BCC itself was XORed in: a good frame gives 0
    data.pop_back();
    answer.dad = header[1];
    answer.sad = header[2];
    answer.data = std::move(data);
    return CT_OK;
  }

  UniqueFd fd_;
  int timeoutMs_;
};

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

}  // namespace

std::int8_t OpenSerialLink(const std::string& devicePath, int timeoutMs, std::unique_ptr<Link>& link) {
  UniqueFd fd(::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid() || !::isatty(fd.Get()) || !MakeRaw(fd.Get())) return CT_ERR_TRANS;
  // A COM port belongs to one user at a time; the lock goes with the descriptor,
  // so a program that dies leaves the port free.
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return CT_ERR_TRANS;
  ::tcflush(fd.Get(), TCIOFLUSH);
  link = std::make_unique<SerialLink>(std::move(fd), timeoutMs);
  return CT_OK;
}

}  // namespace ctapi
