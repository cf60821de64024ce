// Loopback TCP endpoints of the simulator: parsed and refused in one place for
// the daemon and its clients.
#include <charconv>
#include <cstring>

#include "platform/devices/sim_client_wire.h"

namespace platform::simwire {
namespace {

// Shared hint appended to every parse error; when port 0 is allowed the caller adds ", or port 0"
// before the closing parenthesis.
constexpr char kExpected[] = "expected a loopback address and port: 127.x.y.z:PORT or [::1]:PORT";

// Accepts only a whole decimal string in range: "8080x" fails because from_chars stops before the
// end, "70000" fails the 65535 check, and 0 is refused unless allowAnyPort.
bool ParsePort(const std::string& text, bool allowAnyPort, std::uint16_t* port) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  auto [stop, problem] = std::from_chars(text.data(), end, value);
  if (text.empty() || problem != std::errc() || stop != end || value > 65535) return false;
  if (value == 0 && !allowAnyPort) return false;
  *port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

bool ParseLoopbackEndpoint(const std::string& text, bool allowAnyPort, LoopbackEndpoint* endpoint,
                           std::string* error) {
  // The last colon splits host from port, so "[::1]:80" splits after the bracket; an unbracketed
  // "::1" splits inside the address, leaving host ":" with port 1, and is then refused as not
  // loopback.
  const auto colon = text.rfind(':');
  std::uint16_t port = 0;
  if (colon == std::string::npos || !ParsePort(text.substr(colon + 1), allowAnyPort, &port)) {
    *error = "\"" + text + "\": no valid port (" + kExpected + (allowAnyPort ? ", or port 0)" : ")");
    return false;
  }
  const std::string host = text.substr(0, colon);
  *endpoint = LoopbackEndpoint{};
  // Requiring more than two characters keeps "[]" from being treated as a bracketed IPv6 host.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    if (::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &address.sin6_addr) == 1 &&
        IN6_IS_ADDR_LOOPBACK(&address.sin6_addr)) {
      std::memcpy(&endpoint->address, &address, sizeof address);
      endpoint->length = sizeof address;
      return true;
    }
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1 && (ntohl(address.sin_addr.s_addr) >> 24) == 127) {
      std::memcpy(&endpoint->address, &address, sizeof address);
      endpoint->length = sizeof address;
      return true;
    }
  }
  *error = "\"" + host + "\" is not a loopback address (" + kExpected + ")";
  return false;
}

// Reverses the parse: IPv6 is printed bracketed, and every other family is read as IPv4. The
// INET6_ADDRSTRLEN buffer fits both forms.
std::string DescribeEndpoint(const LoopbackEndpoint& endpoint) {
  char text[INET6_ADDRSTRLEN] = {};
  if (endpoint.address.ss_family == AF_INET6) {
    sockaddr_in6 address{};
    std::memcpy(&address, &endpoint.address, sizeof address);
    ::inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(address.sin6_port));
  }
  sockaddr_in address{};
  std::memcpy(&address, &endpoint.address, sizeof address);
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

}  // namespace platform::simwire
