// The CT-API side of a running simulator: a serial line per "com" terminal,
// published as COM<n> in a directory when one is given, and a TCP listener
// per "network" terminal at port 9700 of its loopback address.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/transport/com_port_directory.h"
#include "sim/transport/command_handler.h"
#include "sim/transport/serial_port_server.h"
#include "sim/transport/tcp_terminal_server.h"

namespace sim::transport {

struct CtApiEndpoint {
  std::string name;
  std::uint16_t comPort = 0;   // a "com" terminal: its port number
  std::string networkAddress;  // a "network" terminal: the address it answers on
  CommandHandler handler;
};

// What the terminals accept: VOXA_CTAPI_TCP_USER and VOXA_CTAPI_TCP_PASSWORD,
// the same settings the device library sends from; unset or empty gives the
// terminals' factory values.
TcpCredentials TerminalCredentialsFromEnvironment();

class CtApiEndpoints {
 public:
  // nullptr with *error when comDirectory cannot be made. An endpoint that
  // cannot start (a port in use, say) is left out and named in *notes, as is
  // every one that starts; the others serve.
  static std::unique_ptr<CtApiEndpoints> Start(const std::vector<CtApiEndpoint>& endpoints,
                                               const std::optional<std::string>& comDirectory,
                                               std::uint16_t tcpPort, std::vector<std::string>* notes,
                                               std::string* error);

 private:
  CtApiEndpoints() = default;
  std::unique_ptr<ComPortDirectory> comDirectory_;
  std::vector<std::unique_ptr<SerialPortServer>> serial_;
  std::vector<std::unique_ptr<TcpTerminalServer>> network_;
};

}  // namespace sim::transport
