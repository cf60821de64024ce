// The simulator's wire on Winsock: loopback TCP only (no Unix sockets here).
#include "platform/comm/winsock.h"
#include "platform/devices/sim_client_wire.h"
#include "stream_socket_io.h"

namespace platform::simwire {
namespace {

// Send and receive take int lengths; a larger transfer goes in pieces.
int Chunk(std::size_t size) { return size > 1u << 30 ? 1 << 30 : static_cast<int>(size); }

}  // namespace

std::size_t ReceiveSome(SocketHandle socket, std::uint8_t* data, std::size_t size) {
  const int n = ::recv(socket, reinterpret_cast<char*>(data), Chunk(size), 0);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t SendSome(SocketHandle socket, const std::uint8_t* data, std::size_t size) {
  const int n = ::send(socket, reinterpret_cast<const char*>(data), Chunk(size), 0);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

SocketHandle ConnectUnix(const std::string&) {
  ::WSASetLastError(WSAEAFNOSUPPORT);
  return kNoSocket;
}

SocketHandle ConnectTcp(const LoopbackEndpoint& endpoint) {
  if (!comm::WinsockReady()) return kNoSocket;
  const SOCKET socket = ::socket(endpoint.address.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) return kNoSocket;
  // Every request waits for its answer: no Nagle delay.
  const BOOL on = TRUE;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&endpoint.address), endpoint.length) != 0) {
    ::closesocket(socket);
    return kNoSocket;
  }
  return socket;
}

void ShutdownSocket(SocketHandle socket) { ::shutdown(socket, SD_BOTH); }

void CloseSocket(SocketHandle socket) { ::closesocket(socket); }

}  // namespace platform::simwire
