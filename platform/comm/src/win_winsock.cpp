/*
 * Starts Winsock 2.2 once per process, with call_once, and returns that one result to every later
 * caller.
 */
#include "platform/comm/winsock.h"

#include <winsock2.h>

#include <mutex>

namespace platform::comm {

bool WinsockReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    WSADATA data{};
    ready = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return ready;
}

}  // namespace platform::comm
