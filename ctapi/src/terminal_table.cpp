/*
 * Keeps the library's process-wide state in two maps keyed by ctn, both guarded by the one mutex
 * tableLock: the open terminals, held by shared_ptr, and the registered TCP parameters. A caller
 * takes a terminal from FindTerminal and locks its exchange mutex for each exchange.
 * RemoveTerminal first takes the entry out under the table lock, then waits on the exchange mutex
 * before dropping the link, so an exchange already running on that terminal ends before its line
 * is closed.
 */
#include "terminal_table.h"

#include <map>

namespace ctapi {

namespace {

std::mutex tableLock;
// Function-local statics are built on first use, so the maps exist before any call whatever the
// order of static initialisation.
std::map<std::uint16_t, std::shared_ptr<OpenTerminal>>& Terminals() {
  static std::map<std::uint16_t, std::shared_ptr<OpenTerminal>> terminals;
  return terminals;
}
std::map<std::uint16_t, TcpParams>& Registrations() {
  static std::map<std::uint16_t, TcpParams> registrations;
  return registrations;
}

}  // namespace

bool AddTerminal(std::uint16_t ctn, std::unique_ptr<Link> link) {
  auto terminal = std::make_shared<OpenTerminal>();
  terminal->link = std::move(link);
  std::lock_guard guard(tableLock);
  // emplace never replaces an entry; for a ctn already open it returns false and the new terminal,
  // with the link passed in, is released.
  return Terminals().emplace(ctn, std::move(terminal)).second;
}

std::shared_ptr<OpenTerminal> FindTerminal(std::uint16_t ctn) {
  std::lock_guard guard(tableLock);
  auto found = Terminals().find(ctn);
  // The copy of the shared_ptr keeps the terminal alive even if RemoveTerminal takes it out of the
  // map meanwhile.
  return found == Terminals().end() ? nullptr : found->second;
}

bool RemoveTerminal(std::uint16_t ctn) {
  std::shared_ptr<OpenTerminal> removed;
  {
    std::lock_guard guard(tableLock);
    auto found = Terminals().find(ctn);
    if (found == Terminals().end()) return false;
    removed = std::move(found->second);
    Terminals().erase(found);
  }
  // Close the line only after an exchange still running on it has ended.
  std::lock_guard exchange(removed->exchange);
  // A holder of the same shared_ptr that locks exchange after this finds link empty.
  removed->link.reset();
  return true;
}

bool IsTerminalOpen(std::uint16_t ctn) {
  std::lock_guard guard(tableLock);
  return Terminals().count(ctn) != 0;
}

void RegisterTcpParams(std::uint16_t ctn, std::optional<TcpParams> params) {
  std::lock_guard guard(tableLock);
  auto found = Registrations().find(ctn);
  // emplace would not overwrite, so the old record goes first; its destructor wipes the old names.
  if (found != Registrations().end()) Registrations().erase(found);
  if (params) Registrations().emplace(ctn, std::move(*params));
}

std::optional<TcpParams> RegisteredTcpParams(std::uint16_t ctn) {
  std::lock_guard guard(tableLock);
  auto found = Registrations().find(ctn);
  if (found == Registrations().end()) return std::nullopt;
  return found->second;
}

}  // namespace ctapi
