// A TCP connection to an IPv4 address, without Nagle's delay (every message
// waits for its answer).
#pragma once

#include <array>
#include <memory>
#include <string>

#include "platform/comm/byte_stream.h"

namespace platform::comm {

using Ipv4Address = std::array<std::uint8_t, 4>;

// Dotted-decimal IPv4 text as the system reads it; false for anything else.
bool ParseIpv4(const std::string& text, Ipv4Address& address);

class TcpStream : public ByteStream {
 public:
  // Connects before the deadline.
  virtual std::error_code Connect(const Ipv4Address& address, std::uint16_t port, Deadline deadline) = 0;
};

// A socket not yet connected; the system error when the system has none to give.
std::error_code CreateTcpStream(std::unique_ptr<TcpStream>& stream);

}  // namespace platform::comm
