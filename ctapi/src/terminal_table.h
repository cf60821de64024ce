// The library's state: the open terminals by ctn, and the TCP parameters
// registered with CT_set_tcp_parms.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "link.h"
#include "tcp_link.h"

namespace ctapi {

// One open terminal; its mutex keeps one exchange at a time on the line.
struct OpenTerminal {
  std::mutex exchange;
  std::unique_ptr<Link> link;
};

// False when ctn is already open.
bool AddTerminal(std::uint16_t ctn, std::unique_ptr<Link> link);
std::shared_ptr<OpenTerminal> FindTerminal(std::uint16_t ctn);
bool RemoveTerminal(std::uint16_t ctn);
bool IsTerminalOpen(std::uint16_t ctn);

// Replaces the registration of ctn; nullopt removes it.
void RegisterTcpParams(std::uint16_t ctn, std::optional<TcpParams> params);
std::optional<TcpParams> RegisteredTcpParams(std::uint16_t ctn);

}  // namespace ctapi
