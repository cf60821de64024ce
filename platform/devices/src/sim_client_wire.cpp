// Frames of the simulator's wire over a connected stream socket; the sockets
// themselves are the system's (linux_stream_socket.cpp, win_stream_socket.cpp).
#include "platform/devices/sim_client_wire.h"

#include "stream_socket_io.h"

namespace platform::simwire {
namespace {

// Loops because a stream receive may return fewer bytes than asked; returns false as soon as
// ReceiveSome reports close or failure, leaving the buffer partly filled.
bool ReadAll(SocketHandle socket, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const std::size_t n = ReceiveSome(socket, data, size);
    if (n == 0) return false;
    data += n;
    size -= n;
  }
  return true;
}

}  // namespace

bool ReadFrame(SocketHandle socket, std::vector<std::uint8_t>& payload) {
  std::uint8_t header[4];
  if (!ReadAll(socket, header, sizeof header)) return false;
  // The length is little-endian: header bytes 10 00 00 00 give 16.
  const std::uint32_t length = static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
                               static_cast<std::uint32_t>(header[2]) << 16 | static_cast<std::uint32_t>(header[3]) << 24;
  // Zero and oversized lengths are refused before resize, so a corrupt header cannot allocate more
  // than kMaxFrame.
  if (length == 0 || length > kMaxFrame) return false;
  payload.resize(length);
  return ReadAll(socket, payload.data(), length);
}

// No length header is added here; any prefix the reader expects must already be inside frame.
bool WriteFrame(SocketHandle socket, const std::vector<std::uint8_t>& frame) {
  std::size_t done = 0;
  while (done < frame.size()) {
    const std::size_t n = SendSome(socket, frame.data() + done, frame.size() - done);
    if (n == 0) return false;
    done += n;
  }
  return true;
}

}  // namespace platform::simwire
