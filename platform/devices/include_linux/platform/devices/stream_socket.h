// Stream sockets of the simulator's wire on this system: POSIX sockets.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform::simwire {

using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;

}  // namespace platform::simwire
