// The simulator's wire on POSIX sockets: Unix and loopback TCP.
#include <netinet/tcp.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/devices/sim_client_wire.h"
#include "stream_socket_io.h"

namespace platform::simwire {
namespace {

// A stream socket connected to address; -1 on failure (errno set). TCP gets
// Nagle's delay off: every request waits for its answer.
int ConnectStream(const sockaddr* address, socklen_t length) {
  const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (address->sa_family != AF_UNIX) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  if (::connect(fd, address, length) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
}

}  // namespace

std::size_t ReceiveSome(SocketHandle socket, std::uint8_t* data, std::size_t size) {
  for (;;) {
    const ssize_t n = ::recv(socket, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

std::size_t SendSome(SocketHandle socket, const std::uint8_t* data, std::size_t size) {
  for (;;) {
    // MSG_NOSIGNAL: a vanished peer is an error return, not a SIGPIPE.
    const ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
}

SocketHandle ConnectUnix(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return kNoSocket;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return ConnectStream(reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

SocketHandle ConnectTcp(const LoopbackEndpoint& endpoint) {
  return ConnectStream(reinterpret_cast<const sockaddr*>(&endpoint.address), endpoint.length);
}

void ShutdownSocket(SocketHandle socket) { ::shutdown(socket, SHUT_RDWR); }

void CloseSocket(SocketHandle socket) { ::close(socket); }

}  // namespace platform::simwire
