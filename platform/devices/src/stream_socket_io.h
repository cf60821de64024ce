// The two transfers that frame I/O needs from the system's sockets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/devices/stream_socket.h"

namespace platform::simwire {

// Bytes moved (> 0), or 0 when the peer closed or the socket failed; an
// interrupted call is retried inside.
std::size_t ReceiveSome(SocketHandle socket, std::uint8_t* data, std::size_t size);
std::size_t SendSome(SocketHandle socket, const std::uint8_t* data, std::size_t size);

}  // namespace platform::simwire
