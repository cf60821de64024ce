// A simulated network-attached terminal: a TCP listener on a loopback
// address that checks the credentials a host sends before it takes commands.
//
// Message, both directions: TYPE, LEN (2 bytes, big-endian, the number of
// PAYLOAD bytes), PAYLOAD. 0x01 login (user, 0x00, password) from the host,
// 0x02 login result (0x00 accepted, 0x01 refused, then the connection is
// closed), 0x03 command and 0x04 answer (DAD, SAD, DATA). One host at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/transport/command_handler.h"

namespace sim::transport {

inline constexpr std::uint16_t kTerminalTcpPort = 9700;

struct TcpCredentials {
  std::string user;
  std::string password;
};

class TcpTerminalServer {
 public:
  // Listens on address:port (127.0.0.0/8 only; port 0 picks a free one) and
  // starts serving; nullptr with *error set on failure.
  static std::unique_ptr<TcpTerminalServer> Create(const std::string& address, std::uint16_t port,
                                                   TcpCredentials credentials, CommandHandler handler,
                                                   std::string* error);
  ~TcpTerminalServer();
  TcpTerminalServer(const TcpTerminalServer&) = delete;
  TcpTerminalServer& operator=(const TcpTerminalServer&) = delete;

  const std::string& Address() const;
  std::uint16_t Port() const;
  void SetFrameTamper(FrameTamper tamper);

  struct State;

 private:
  explicit TcpTerminalServer(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace sim::transport
