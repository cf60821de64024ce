#include "tcp_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <string.h>  // explicit_bzero

#include "ctapi.h"
#include "fd_io.h"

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

IoResult SendMessage(int fd, std::uint8_t type, std::span<const std::uint8_t> payload, Clock::time_point deadline) {
  std::vector<std::uint8_t> message{type, static_cast<std::uint8_t>(payload.size() >> 8),
                                    static_cast<std::uint8_t>(payload.size() & 0xFF)};
  message.insert(message.end(), payload.begin(), payload.end());
  return WriteAll(fd, message.data(), message.size(), deadline);
}

class TcpLink final : public Link {
 public:
  TcpLink(UniqueFd fd, int timeoutMs) : fd_(std::move(fd)), timeoutMs_(timeoutMs) {}

  std::int8_t Transmit(std::uint8_t dad, std::uint8_t sad, std::span<const std::uint8_t> command,
                       std::size_t capacity, Answer& answer) override {
    if (command.size() > 0xFFFF - 2) return CT_ERR_INVALID;
    // After a lost or broken answer the stream position is unknown: the
    // connection is useless until the terminal is closed and opened again.
    if (broken_) return CT_ERR_TRANS;
    std::int8_t result = Exchange(dad, sad, command, capacity, answer);
    if (result == CT_ERR_TRANS) broken_ = true;
    return result;
  }

 private:
  std::int8_t Exchange(std::uint8_t dad, std::uint8_t sad, std::span<const std::uint8_t> command,
                       std::size_t capacity, Answer& answer) {
    auto deadline = DeadlineAfter(timeoutMs_);
    std::vector<std::uint8_t> payload{dad, sad};
    payload.insert(payload.end(), command.begin(), command.end());
    if (SendMessage(fd_.Get(), kTcpCommand, payload, deadline) != IoResult::Ok) return CT_ERR_TRANS;

    std::array<std::uint8_t, 5> head{};  // TYPE, LEN, DAD, SAD
    if (ReadExact(fd_.Get(), head.data(), 3, deadline) != IoResult::Ok) return CT_ERR_TRANS;
    std::size_t length = (std::size_t{head[1]} << 8) | head[2];
    if (head[0] != kTcpAnswer || length < 2) return CT_ERR_TRANS;
    if (ReadExact(fd_.Get(), head.data() + 3, 2, deadline) != IoResult::Ok) return CT_ERR_TRANS;
    std::size_t dataLength = length - 2;
    if (dataLength > capacity) {
      // Read it away so that the connection stays in step.
      return ReadExact(fd_.Get(), nullptr, dataLength, deadline) == IoResult::Ok ? CT_ERR_MEMORY : CT_ERR_TRANS;
    }
    std::vector<std::uint8_t> data(dataLength);
    if (ReadExact(fd_.Get(), data.data(), data.size(), deadline) != IoResult::Ok) return CT_ERR_TRANS;
    answer.dad = head[3];
    answer.sad = head[4];
    answer.data = std::move(data);
    return CT_OK;
  }

  UniqueFd fd_;
  int timeoutMs_;
  bool broken_ = false;
};

IoResult Connect(int fd, const sockaddr_in& target, Clock::time_point deadline) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) return IoResult::Ok;
  if (errno != EINPROGRESS) return IoResult::Failed;
  IoResult ready = WaitReady(fd, true, deadline);
  if (ready != IoResult::Ok) return ready;
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return IoResult::Failed;
  return IoResult::Ok;
}

std::int8_t LogIn(int fd, const TcpParams& params, Clock::time_point deadline) {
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
  IoResult sent = WriteAll(fd, message.data(), message.size(), deadline);
  ::explicit_bzero(message.data(), message.size());
  if (sent != IoResult::Ok) return CT_ERR_TRANS;

  std::array<std::uint8_t, 4> reply{};
  IoResult got = ReadExact(fd, reply.data(), reply.size(), deadline);
  if (got == IoResult::Closed) return CT_ERR_CT;  // refused without a word
  if (got != IoResult::Ok) return CT_ERR_TRANS;
  if (reply[0] != kTcpLoginResult || reply[1] != 0 || reply[2] != 1) return CT_ERR_TRANS;
  return reply[3] == 0 ? CT_OK : CT_ERR_CT;
}

}  // namespace

std::int8_t OpenTcpLink(const TcpParams& params, int timeoutMs, std::unique_ptr<Link>& link) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(params.port);
  if (params.port == 0 || ::inet_pton(AF_INET, params.address.c_str(), &target.sin_addr) != 1) {
    return CT_ERR_INVALID;
  }
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return CT_ERR_HOST;
  int on = 1;
  ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  auto deadline = DeadlineAfter(timeoutMs);
  if (Connect(fd.Get(), target, deadline) != IoResult::Ok) return CT_ERR_TRANS;
  std::int8_t loggedIn = LogIn(fd.Get(), params, deadline);
  if (loggedIn != CT_OK) return loggedIn;
  link = std::make_unique<TcpLink>(std::move(fd), timeoutMs);
  return CT_OK;
}

}  // namespace ctapi
