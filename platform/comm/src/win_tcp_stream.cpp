// TCP on Windows: a non-blocking Winsock socket, every wait bounded by
// select(). Winsock's error numbers are the system's own.
#include "platform/devices/error_codes.h"  // before windows.h, whose macros share its names

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>

#include "platform/comm/tcp_stream.h"
#include "platform/comm/winsock.h"

namespace platform::comm {
namespace {

// Maps a reset, aborted or shut-down connection to PeerClosed, the same code the other streams
// give; any other Winsock number passes through as a system error.
std::error_code SocketError(int error) {
  if (error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN) return PeerClosed();
  return SystemError(static_cast<std::uint32_t>(error));
}

std::error_code LastSocketError() { return SocketError(::WSAGetLastError()); }

// Send and receive take int lengths.
int Chunk(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, 1u << 30)); }

// Owns one non-blocking socket, closed on destruction; every wait goes through Wait, which bounds
// it by the caller's deadline.
class WinsockStream final : public TcpStream {
 public:
  explicit WinsockStream(SOCKET socket) : socket_(socket) {}
  ~WinsockStream() override { ::closesocket(socket_); }
  WinsockStream(const WinsockStream&) = delete;
  WinsockStream& operator=(const WinsockStream&) = delete;

  // While the handshake runs, connect fails with WSAEWOULDBLOCK. In Wait, the writable set then
  // shows success and the exception set shows failure, which is turned into the socket's SO_ERROR.
  std::error_code Connect(const Ipv4Address& address, std::uint16_t port, Deadline deadline) override {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = ::htons(port);
    std::memcpy(&target.sin_addr, address.data(), address.size());
    if (::connect(socket_, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) return {};
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return LastSocketError();
    // A refused connection shows in the exception set, not as writable.
    return Wait(true, deadline);
  }

  std::error_code WriteAll(std::span<const std::uint8_t> data, Deadline deadline) override {
    while (!data.empty()) {
      // Chunk caps each send at 1 GiB so the length fits send's int; a partial send advances the
      // span and loops.
      const int sent = ::send(socket_, reinterpret_cast<const char*>(data.data()), Chunk(data.size()), 0);
      if (sent > 0) {
        data = data.subspan(static_cast<std::size_t>(sent));
        continue;
      }
      // Only WSAEWOULDBLOCK, meaning a full send buffer, is worth waiting for; zero bytes sent is
      // taken as a closed peer.
      if (sent == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK) return sent == 0 ? PeerClosed() : LastSocketError();
      if (auto failed = Wait(true, deadline)) return failed;
    }
    return {};
  }

  std::error_code ReadSome(std::span<std::uint8_t> data, Deadline deadline, std::size_t& got) override {
    got = 0;
    for (;;) {
      if (auto failed = Wait(false, deadline)) return failed;
      // recv returning 0 is the peer's orderly close; WSAEWOULDBLOCK after select reported
      // readable loops back to wait again.
      const int received = ::recv(socket_, reinterpret_cast<char*>(data.data()), Chunk(data.size()), 0);
      if (received > 0) {
        got = static_cast<std::size_t>(received);
        return {};
      }
      if (received == 0) return PeerClosed();
      if (::WSAGetLastError() != WSAEWOULDBLOCK) return LastSocketError();
    }
  }

 private:
  // Waits until the socket is readable (or writable), or has failed.
  std::error_code Wait(bool forWrite, Deadline deadline) {
    for (;;) {
      // Each select waits at most 60 s, rounded up to whole milliseconds; 1500 ms left gives
      // timeval {1, 500000}. A slice that ends with nothing ready loops back to recheck the
      // deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return TimedOut();
      const long long slice = std::min<long long>(left, 60000);
      timeval wait{static_cast<long>(slice / 1000), static_cast<long>((slice % 1000) * 1000)};
      fd_set ready, failed;
      FD_ZERO(&ready);
      FD_ZERO(&failed);
      FD_SET(socket_, &ready);
      FD_SET(socket_, &failed);
      // Winsock ignores select's first argument; the socket goes in the read or the write set by
      // forWrite, and always in the exception set.
      const int count = ::select(0, forWrite ? nullptr : &ready, forWrite ? &ready : nullptr, &failed, &wait);
      if (count == SOCKET_ERROR) return LastSocketError();
      if (count == 0) continue;  // the loop re-checks the deadline
      if (FD_ISSET(socket_, &failed)) {
        int error = 0;
        int size = sizeof error;
        ::getsockopt(socket_, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
        // A failure with no pending error code is treated as the peer having closed.
        return error != 0 ? SocketError(error) : PeerClosed();
      }
      return {};
    }
  }

  SOCKET socket_;
};

}  // namespace

bool ParseIpv4(const std::string& text, Ipv4Address& address) {
  if (!WinsockReady()) return false;
  IN_ADDR parsed{};
  if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
  std::memcpy(address.data(), &parsed, address.size());
  return true;
}

// Winsock must be started before any socket call. The stream owns the socket before ioctlsocket
// runs, so a failure to set non-blocking mode closes it.
std::error_code CreateTcpStream(std::unique_ptr<TcpStream>& stream) {
  if (!WinsockReady()) return SystemError(static_cast<std::uint32_t>(::WSAGetLastError()));
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) return LastSocketError();
  auto created = std::make_unique<WinsockStream>(socket);
  u_long nonBlocking = 1;
  if (::ioctlsocket(socket, static_cast<long>(FIONBIO), &nonBlocking) != 0) return LastSocketError();
  const BOOL on = TRUE;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  stream = std::move(created);
  return {};
}

}  // namespace platform::comm
