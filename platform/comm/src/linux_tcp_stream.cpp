// TCP on this system: a non-blocking socket, every wait bounded by poll().
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "linux_fd_io.h"
#include "platform/comm/tcp_stream.h"
#include "platform/devices/error_codes.h"

namespace platform::comm {
namespace {

class SocketStream final : public TcpStream {
 public:
  explicit SocketStream(UniqueFd fd) : fd_(std::move(fd)) {}

  // A non-blocking connect gives EINPROGRESS while the handshake runs, so it waits for the socket
  // to become writable until the deadline. It then reads SO_ERROR, because a writable socket may
  // still have failed, for example when the connection was refused.
  std::error_code Connect(const Ipv4Address& address, std::uint16_t port, Deadline deadline) override {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    std::memcpy(&target.sin_addr, address.data(), address.size());
    if (::connect(fd_.Get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) return {};
    if (errno != EINPROGRESS) return LastSystemError();
    if (auto failed = WaitReady(fd_.Get(), true, deadline)) return failed;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd_.Get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return LastSystemError();
    if (error != 0) return SystemError(ErrorFromErrno(error));
    return {};
  }
  std::error_code WriteAll(std::span<const std::uint8_t> data, Deadline deadline) override {
    return WriteAllFd(fd_.Get(), data, deadline, true);
  }
  std::error_code ReadSome(std::span<std::uint8_t> data, Deadline deadline, std::size_t& got) override {
    return ReadSomeFd(fd_.Get(), data, deadline, got);
  }

 private:
  UniqueFd fd_;
};

}  // namespace

bool ParseIpv4(const std::string& text, Ipv4Address& address) {
  in_addr parsed{};
  if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  std::memcpy(address.data(), &parsed, address.size());
  return true;
}

// The socket is non-blocking from creation, which Connect and the shared descriptor helpers depend
// on. The TCP_NODELAY result is not checked, so a failure there still returns success with Nagle's
// delay left on.
std::error_code CreateTcpStream(std::unique_ptr<TcpStream>& stream) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return LastSystemError();
  int on = 1;
  ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  stream = std::make_unique<SocketStream>(std::move(fd));
  return {};
}

}  // namespace platform::comm
