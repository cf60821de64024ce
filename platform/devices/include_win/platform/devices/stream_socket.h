// Stream sockets of the simulator's wire on this system: Winsock. Its headers
// bring <windows.h>, whose error macros share their names with
// platform/devices/error_codes.h: include that one first where both are used.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

namespace platform::simwire {

using SocketHandle = SOCKET;
inline constexpr SocketHandle kNoSocket = INVALID_SOCKET;

}  // namespace platform::simwire
