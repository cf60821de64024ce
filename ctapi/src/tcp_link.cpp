#include "tcp_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <string.h>  // explicit_bzero

#include "ct_errors.h"
#include "fd_io.h"
#include "platform/devices/error_codes.h"

namespace ctapi {

void TcpParams::WipeNames() noexcept {
  // The whole buffer: characters past the end of a shortened or moved-from
  // string are still there.
  for (std::string* secret : {&user, &password}) {
    ::explicit_bzero(secret->data(), secret->capacity());
    secret->clear();
  }
}

TcpParams::TcpParams(TcpParams&& other) noexcept
    : address(std::move(other.address)),
      port(other.port),
      user(std::move(other.user)),
      password(std::move(other.password)) {
  other.WipeNames();
}

TcpParams& TcpParams::operator=(const TcpParams& other) {
  if (this == &other) return *this;
  WipeNames();
  address = other.address;
  port = other.port;
  user = other.user;
  password = other.password;
  return *this;
}

TcpParams& TcpParams::operator=(TcpParams&& other) noexcept {
  if (this == &other) return *this;
  WipeNames();
  address = std::move(other.address);
  port = other.port;
  user = std::move(other.user);
  password = std::move(other.password);
  other.WipeNames();
  return *this;
}

namespace {

std::error_code SendMessage(int fd, std::uint8_t type, std::span<const std::uint8_t> payload, Clock::time_point deadline) {
  std::vector<std::uint8_t> message{type, static_cast<std::uint8_t>(payload.size() >> 8),
                                    static_cast<std::uint8_t>(payload.size() & 0xFF)};
  message.insert(message.end(), payload.begin(), payload.end());
  return WriteAll(fd, message.data(), message.size(), deadline);
}

class TcpLink final : public Link {
 public:
  TcpLink(UniqueFd fd, int timeoutMs) : fd_(std::move(fd)), timeoutMs_(timeoutMs) {}

  std::error_code Transmit(std::uint8_t dad, std::uint8_t sad, std::span<const std::uint8_t> command,
                           std::size_t capacity, Answer& answer) override {
    if (command.size() > 0xFFFF - 2) return CtError::Invalid;
    // After a lost or broken answer the stream position is unknown: the
    // connection is useless until the terminal is closed and opened again.
    if (broken_) return CtError::Transmission;
    std::error_code result = Exchange(dad, sad, command, capacity, answer);
    if (result && result != CtError::Memory) broken_ = true;
    return result;
  }

 private:
  std::error_code Exchange(std::uint8_t dad, std::uint8_t sad, std::span<const std::uint8_t> command,
                           std::size_t capacity, Answer& answer) {
    auto deadline = DeadlineAfter(timeoutMs_);
    std::vector<std::uint8_t> payload{dad, sad};
    payload.insert(payload.end(), command.begin(), command.end());
    if (auto failed = SendMessage(fd_.Get(), kTcpCommand, payload, deadline)) return failed;

    std::array<std::uint8_t, 5> head{};  // TYPE, LEN, DAD, SAD
    if (auto failed = ReadExact(fd_.Get(), head.data(), 3, deadline)) return failed;
    std::size_t length = (std::size_t{head[1]} << 8) | head[2];
    if (head[0] != kTcpAnswer || length < 2) return CtError::Transmission;
    if (auto failed = ReadExact(fd_.Get(), head.data() + 3, 2, deadline)) return failed;
    std::size_t dataLength = length - 2;
    if (dataLength > capacity) {
      // Read it away so that the connection stays in step.
      if (auto failed = ReadExact(fd_.Get(), nullptr, dataLength, deadline)) return failed;
      return CtError::Memory;
    }
    std::vector<std::uint8_t> data(dataLength);
    if (auto failed = ReadExact(fd_.Get(), data.data(), data.size(), deadline)) return failed;
    answer.dad = head[3];
    answer.sad = head[4];
    answer.data = std::move(data);
    return {};
  }

  UniqueFd fd_;
  int timeoutMs_;
  bool broken_ = false;
};

std::error_code Connect(int fd, const sockaddr_in& target, Clock::time_point deadline) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) return {};
  if (errno != EINPROGRESS) return LastSystemError();
  if (auto failed = WaitReady(fd, true, deadline)) return failed;
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return LastSystemError();
  if (error != 0) return platform::SystemError(platform::ErrorFromErrno(error));
  return {};
}

std::error_code LogIn(int fd, const TcpParams& params, Clock::time_point deadline) {
  // The message is built in one buffer of its final size, so that no copy of
  // the names is left behind by a reallocation, and wiped once it is sent.
  const std::size_t payloadSize = params.user.size() + 1 + params.password.size();
  std::vector<std::uint8_t> message;
  message.reserve(3 + payloadSize);
  message.push_back(kTcpLogin);
  message.push_back(static_cast<std::uint8_t>(payloadSize >> 8));
  message.push_back(static_cast<std::uint8_t>(payloadSize & 0xFF));
  message.insert(message.end(), params.user.begin(), params.user.end());
  message.push_back(0);
  message.insert(message.end(), params.password.begin(), params.password.end());
  std::error_code sent = WriteAll(fd, message.data(), message.size(), deadline);
  ::explicit_bzero(message.data(), message.size());
  if (sent) return sent;

  std::array<std::uint8_t, 4> reply{};
  std::error_code got = ReadExact(fd, reply.data(), reply.size(), deadline);
  if (got == PeerClosed()) return CtError::Terminal;  // refused without a word
  if (got) return got;
  if (reply[0] != kTcpLoginResult || reply[1] != 0 || reply[2] != 1) return CtError::Transmission;
  if (reply[3] != 0) return CtError::Terminal;
  return {};
}

}  // namespace

std::error_code OpenTcpLink(const TcpParams& params, int timeoutMs, std::unique_ptr<Link>& link) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(params.port);
  if (params.port == 0 || ::inet_pton(AF_INET, params.address.c_str(), &target.sin_addr) != 1) {
    return CtError::Invalid;
  }
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return CtError::Host;
  int on = 1;
  ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  auto deadline = DeadlineAfter(timeoutMs);
  if (auto failed = Connect(fd.Get(), target, deadline)) return failed;
  if (auto refused = LogIn(fd.Get(), params, deadline)) return refused;
  link = std::make_unique<TcpLink>(std::move(fd), timeoutMs);
  return {};
}

}  // namespace ctapi
