/*
 * Turns the configured terminal list into running servers: a pty per endpoint with a non-zero
 * comPort, linked as COM<n> when a directory was given, and a loopback TCP listener per endpoint
 * with a network address. A failure of one endpoint becomes a note, not an error, so Start returns
 * nullptr only when the directory cannot be opened. Every listener reads its credentials from the
 * environment when it is created.
 */
#include "sim/transport/ctapi_endpoints.h"

#include <cstdlib>

namespace sim::transport {

namespace {

std::string Setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // An empty value counts as unset, so a variable exported as empty still gives the fallback.
  return (value != nullptr && value[0] != '\0') ? value : fallback;
}

}  // namespace

TcpCredentials TerminalCredentialsFromEnvironment() {
  return {Setting("VOXA_CTAPI_TCP_USER", "voxa"), Setting("VOXA_CTAPI_TCP_PASSWORD", "swzski")};
}

std::unique_ptr<CtApiEndpoints> CtApiEndpoints::Start(const std::vector<CtApiEndpoint>& endpoints,
                                                      const std::optional<std::string>& comDirectory,
                                                      std::uint16_t tcpPort, std::vector<std::string>* notes,
                                                      std::string* error) {
  std::unique_ptr<CtApiEndpoints> started(new CtApiEndpoints());
  if (comDirectory) {
    started->comDirectory_ = ComPortDirectory::Open(*comDirectory, error);
    if (!started->comDirectory_) return nullptr;
  }
  auto note = [notes](const std::string& text) {
    if (notes) notes->push_back(text);
  };
  for (const CtApiEndpoint& endpoint : endpoints) {
    std::string problem;
    // comPort takes precedence: an endpoint with both a port and an address gets only the serial
    // line, and one with neither is skipped without a note.
    if (endpoint.comPort != 0) {
      const std::string port = "COM" + std::to_string(endpoint.comPort);
      auto server = SerialPortServer::Create(endpoint.handler, &problem);
      // True when there is nothing to publish: either no server was made, or there is no
      // directory, in which case the pty is served but reachable only by its /dev/pts path. A
      // failed Link drops the server, whose destructor stops its thread.
      bool published = !server || !started->comDirectory_ ||
                       started->comDirectory_->Link(endpoint.comPort, server->DevicePath(), &problem);
      if (!published) server.reset();
      if (!server) {
        note(endpoint.name + ": " + port + " not available: " + problem);
        continue;
      }
      note(endpoint.name + ": " + port + " is " + server->DevicePath());
      started->serial_.push_back(std::move(server));
    } else if (!endpoint.networkAddress.empty()) {
      auto server = TcpTerminalServer::Create(endpoint.networkAddress, tcpPort, TerminalCredentialsFromEnvironment(),
                                              endpoint.handler, &problem);
      if (!server) {
        note(endpoint.name + ": CT-API over TCP not available: " + problem);
        continue;
      }
      note(endpoint.name + ": CT-API over TCP at " + server->Address() + ":" + std::to_string(server->Port()));
      started->network_.push_back(std::move(server));
    }
  }
  return started;
}

}  // namespace sim::transport
