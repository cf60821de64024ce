// Winsock for every part of a program that opens sockets (the CT-API
// library's TCP terminals, the simulator client's bus).
#pragma once

namespace platform::comm {

// Winsock serves a process only after WSAStartup: called once per process,
// and kept until it ends (other parts of the program may hold sockets of
// their own). False when Winsock cannot be had.
bool WinsockReady();

}  // namespace platform::comm
