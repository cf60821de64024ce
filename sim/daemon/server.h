// Serves a VirtualBus over a Unix socket, loopback TCP or both: one thread per
// client, each client's handles and subscriptions released when it goes away.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/devices/sim_client_wire.h"
#include "sim/virtual_bus.h"

namespace sim {

class Server {
 public:
  explicit Server(VirtualBus& bus);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens (owner-only permissions). "" or the reason it failed.
  std::string Listen(const std::string& socketPath);
  // Binds and listens on a loopback endpoint (port 0: the system chooses);
  // *bound gets the address as bound. "" or the reason it failed.
  std::string ListenTcp(const platform::simwire::LoopbackEndpoint& endpoint, std::string* bound);
  // Accepts clients until stopFd becomes readable; then disconnects them all.
  void Run(int stopFd);

 private:
  struct Connection;
  void Serve(const std::shared_ptr<Connection>& connection);
  bool Handle(const std::shared_ptr<Connection>& self, const std::vector<std::uint8_t>& payload);
  void Release(Connection& connection);
  void SignalRemoval(platform::DeviceHandle handle, platform::EventHandle event);
  void Reap(bool all);

  VirtualBus& bus_;
  int listenFd_ = -1;
  int tcpListenFd_ = -1;
  std::string socketPath_;
  std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<Connection>> connections_;
  std::map<platform::DeviceHandle, std::weak_ptr<Connection>> handleOwners_;
  std::uint64_t nextConnection_ = 1;
};

}  // namespace sim
