/*
 * Bridges clients on a Unix socket or loopback TCP to the VirtualBus. Run accepts connections and
 * gives each its own thread. That thread's Serve loop reads frames, and Handle decodes each by its
 * op byte and answers with one Reply frame. Each connection records the handles, subscriptions and
 * watches it created, and Release returns them to the bus when the client goes. handleOwners_,
 * guarded by mutex_, maps open handles to their connection so bus removal signals become Removed
 * frames, while notifications go out as Notify frames. The connection's writeMutex serialises
 * these writes with the replies.
 */
#include "server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <thread>

#include "platform/devices/driver_contract.h"
#include "platform/devices/error_codes.h"
#include "platform/devices/sim_client_wire.h"

namespace sim {
namespace {

using platform::simwire::Op;
using platform::simwire::Reader;
using platform::simwire::Writer;

// An IoControl request whose output capacity exceeds 1 MiB is answered with
// ERROR_INVALID_PARAMETER instead of reaching the bus.
constexpr std::uint32_t kMaxOutput = 1u << 20;

}  // namespace

// Shared by Run's map and the connection's thread, and referenced weakly by notifiers and
// handleOwners_, so the last strong holder frees it.
struct Server::Connection {
  int fd = -1;
  std::thread thread;
  // Set by the connection thread after Release, so Reap(false) joins only threads that are
  // finishing.
  std::atomic<bool> done{false};
  // Whole frames must not interleave, and the connection thread, notifier callbacks and
  // SignalRemoval can all send on the same fd.
  std::mutex writeMutex;
  // Touched only by the connection's own thread.
  std::map<std::uint64_t, platform::Subscription> subscriptions;
  std::vector<platform::Subscription> watches;
  // A client may use only the handles in this set. Other clients' handles are answered as not
  // connected.
  std::set<platform::DeviceHandle> handles;

  void Send(const std::vector<std::uint8_t>& frame) {
    std::lock_guard<std::mutex> lock(writeMutex);
    platform::simwire::WriteFrame(fd, frame);
  }
};

Server::Server(VirtualBus& bus) : bus_(bus) {
  // The callback captures this. The destructor clears it first, so the bus cannot call into a
  // destroyed server.
  bus_.SetRemovalSignal([this](platform::DeviceHandle handle, platform::EventHandle event) {
    SignalRemoval(handle, event);
  });
}

Server::~Server() {
  bus_.SetRemovalSignal(nullptr);
  if (listenFd_ >= 0) ::close(listenFd_);
  if (tcpListenFd_ >= 0) ::close(tcpListenFd_);
}

std::string Server::Listen(const std::string& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path plus its NUL terminator, because the memcpy below copies size()+1
  // bytes.
  if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path)
    return "socket path \"" + socketPath + "\" is empty or too long";
  struct stat info {};
  // An existing path is refused if something accepts connections there or if it is not a socket.
  // Otherwise it is treated as stale and removed.
  if (::lstat(socketPath.c_str(), &info) == 0) {
    const int probe = platform::simwire::ConnectUnix(socketPath);
    if (probe >= 0) {
      ::close(probe);
      return "another simulator is already listening at \"" + socketPath + "\"";
    }
    if (!S_ISSOCK(info.st_mode)) return "\"" + socketPath + "\" exists and is not a socket";
    ::unlink(socketPath.c_str());  // left behind by a simulator that did not stop cleanly
  }
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return std::string("socket: ") + std::strerror(errno);
  // Whoever can reach the socket controls the terminals: owner only.
  const mode_t previous = ::umask(0177);
  const int bound = ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // errno is saved before the umask call, so the message reports the bind failure.
  const int bindErrno = errno;
  ::umask(previous);
  if (bound != 0) return "cannot bind \"" + socketPath + "\": " + std::strerror(bindErrno);
  if (::listen(listenFd_, 16) != 0) return std::string("listen: ") + std::strerror(errno);
  // Recorded only after success, so Run unlinks only a file this server bound.
  socketPath_ = socketPath;
  return {};
}

std::string Server::ListenTcp(const platform::simwire::LoopbackEndpoint& endpoint, std::string* bound) {
  // The socket family follows the parsed endpoint, so the same code serves any loopback address
  // family.
  tcpListenFd_ = ::socket(endpoint.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (tcpListenFd_ < 0) return std::string("socket: ") + std::strerror(errno);
  const int on = 1;
  ::setsockopt(tcpListenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  platform::simwire::LoopbackEndpoint local = endpoint;
  if (::bind(tcpListenFd_, reinterpret_cast<const sockaddr*>(&local.address), local.length) != 0)
    return "cannot bind " + platform::simwire::DescribeEndpoint(endpoint) + ": " + std::strerror(errno);
  if (::listen(tcpListenFd_, 16) != 0) return std::string("listen: ") + std::strerror(errno);
  // getsockname uses the length as both input and output, so it is reset to the full storage size
  // first.
  local.length = sizeof local.address;
  // Reads back the actual port. With port 0 requested, this is the port the system chose.
  if (::getsockname(tcpListenFd_, reinterpret_cast<sockaddr*>(&local.address), &local.length) != 0)
    return std::string("getsockname: ") + std::strerror(errno);
  *bound = platform::simwire::DescribeEndpoint(local);
  return {};
}

// The 200 ms timeout lets finished connections be reaped even when nothing else happens.
void Server::Run(int stopFd) {
  for (;;) {
    // The stop pipe first, then whichever listeners there are.
    pollfd fds[3] = {{stopFd, POLLIN, 0}, {listenFd_, POLLIN, 0}, {tcpListenFd_, POLLIN, 0}};
    const int ready = ::poll(fds, 3, 200);
    Reap(false);
    // EINTR, as from the stop signal, loops back, and the next poll sees the byte in the stop
    // pipe.
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    // Any event on the stop fd ends the loop, including an error or a hangup.
    if (fds[0].revents) break;
    for (const pollfd& listener : {fds[1], fds[2]}) {
      if (listener.fd < 0 || !(listener.revents & POLLIN)) continue;
      const int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (listener.fd == tcpListenFd_) {
        const int on = 1;  // every request waits for its answer: no Nagle delay
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      }
      auto connection = std::make_shared<Connection>();
      connection->fd = fd;
      // The connection enters the map while the lock is held and before its thread starts.
      std::lock_guard<std::mutex> lock(mutex_);
      connections_[nextConnection_++] = connection;
      // The lambda holds the shared_ptr, keeping the Connection alive as long as its thread runs.
      connection->thread = std::thread([this, connection] { Serve(connection); });
    }
  }
  // Listeners are closed and set to -1, so the destructor does not close them again.
  for (int* listener : {&listenFd_, &tcpListenFd_}) {
    if (*listener >= 0) ::close(*listener);
    *listener = -1;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // shutdown, unlike close, makes every blocked ReadFrame return while the fd stays valid. Each
    // thread can then release its resources and finish, and Reap closes the fds after the join.
    for (auto& [id, c] : connections_) ::shutdown(c->fd, SHUT_RDWR);
  }
  Reap(true);
  if (!socketPath_.empty()) ::unlink(socketPath_.c_str());
}

// Connections are collected under the lock and joined outside it, because a finishing thread takes
// mutex_ in Release.
void Server::Reap(bool all) {
  std::vector<std::shared_ptr<Connection>> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (all || it->second->done) {
        finished.push_back(it->second);
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished) {
    c->thread.join();
    ::close(c->fd);
  }
}

void Server::Serve(const std::shared_ptr<Connection>& connection) {
  std::vector<std::uint8_t> payload;
  // Ends on a failed read or when Handle rejects a frame as malformed or unknown.
  while (platform::simwire::ReadFrame(connection->fd, payload))
    if (!Handle(connection, payload)) break;
  // Whatever the client held goes back to the bus, so others can open it.
  Release(*connection);
  // Set last, so a thread that Reap finds done has nothing left but to return.
  connection->done = true;
}

void Server::Release(Connection& connection) {
  // Subscriptions and watches are dropped before handles close, so no new notifications are queued
  // for this client.
  for (const auto& [id, subscription] : connection.subscriptions) bus_.Unsubscribe(subscription);
  for (platform::Subscription s : connection.watches) bus_.Unsubscribe(s);
  for (platform::DeviceHandle h : connection.handles) bus_.Close(h);
  std::lock_guard<std::mutex> lock(mutex_);
  // The owner entries go under mutex_, because SignalRemoval and other connections read the map.
  for (platform::DeviceHandle h : connection.handles) handleOwners_.erase(h);
  connection.handles.clear();
}

// The owner is looked up under the lock, but the frame is sent outside it. A handle with no owner,
// or whose connection is gone, is dropped silently.
void Server::SignalRemoval(platform::DeviceHandle handle, platform::EventHandle event) {
  std::shared_ptr<Connection> owner;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = handleOwners_.find(handle);
    if (it != handleOwners_.end()) owner = it->second.lock();
  }
  if (owner) owner->Send(Writer(Op::Removed).I64(handle).U32(static_cast<std::uint32_t>(event)).Frame());
}

// Returns false, with no reply, on a malformed request or an unknown op, which ends the
// connection. Otherwise it sends exactly one Reply.
bool Server::Handle(const std::shared_ptr<Connection>& self, const std::vector<std::uint8_t>& payload) {
  Connection& connection = *self;
  const Op op = static_cast<Op>(payload[0]);
  const std::vector<std::uint8_t> body(payload.begin() + 1, payload.end());
  Reader r(body);
  Writer reply(Op::Reply);
  const std::weak_ptr<Connection> weak = self;
  // Each callback holds only a weak pointer, so a subscription never keeps a departed connection
  // alive. It echoes the subscription id so the client can route the Notify.
  auto notifier = [weak](std::uint64_t id) {
    return [weak, id](std::uint32_t code, const std::string& guid, const std::string& path) {
      if (auto c = weak.lock()) c->Send(Writer(Op::Notify).U64(id).U32(code).Text(guid).Text(path).Frame());
    };
  };
  switch (op) {
    case Op::List: {
      const std::string guid = r.Text();
      if (!r.ok()) return false;
      std::vector<platform::InterfaceInfo> list;
      // The wire carries the system error's number.
      const std::uint32_t status = platform::SystemErrorNumber(bus_.ListInterfaces(guid, list));
      reply.U32(status).U32(static_cast<std::uint32_t>(list.size()));
      for (const auto& info : list) {
        // The flag bits say which optional texts follow, always in the fixed order below, and the
        // client must read them in that same order.
        const std::uint8_t flags = (info.driverKey ? platform::simwire::kHasDriverKey : 0) |
                                   (info.friendlyName ? platform::simwire::kHasFriendlyName : 0) |
                                   (info.deviceDescription ? platform::simwire::kHasDescription : 0) |
                                   (info.location ? platform::simwire::kHasLocation : 0);
        reply.Text(info.path).Text(info.hardwareId).U8(flags);
        if (info.driverKey) reply.Text(*info.driverKey);
        if (info.friendlyName) reply.Text(*info.friendlyName);
        if (info.deviceDescription) reply.Text(*info.deviceDescription);
        if (info.location) reply.Text(*info.location);
      }
      break;
    }
    case Op::Open: {
      const std::string path = r.Text();
      if (!r.ok()) return false;
      platform::DeviceHandle handle = platform::kInvalidDevice;
      const std::uint32_t status = platform::SystemErrorNumber(bus_.Open(path, handle));
      if (status == 0) {
        // The handle is recorded for this connection and its owner only when the open succeeded.
        connection.handles.insert(handle);
        std::lock_guard<std::mutex> lock(mutex_);
        handleOwners_[handle] = weak;
      }
      reply.U32(status).I64(handle);
      break;
    }
    case Op::IoControl: {
      const platform::DeviceHandle handle = r.I64();
      const std::uint32_t code = r.U32();
      const std::vector<std::uint8_t> input = r.Bytes();
      const std::uint32_t capacity = r.U32();
      if (!r.ok()) return false;
      std::vector<std::uint8_t> output(capacity);
      std::uint32_t returned = 0;
      // This default covers a handle that this connection never opened or has already closed.
      std::uint32_t status = platform::ERROR_DEVICE_NOT_CONNECTED;  // another client's handle is no handle here
      if (capacity > kMaxOutput)
        status = platform::ERROR_INVALID_PARAMETER;
      else if (connection.handles.count(handle))
        status = platform::SystemErrorNumber(bus_.IoControl(
            handle, code, input.data(), static_cast<std::uint32_t>(input.size()), output.data(), capacity, returned));
      // Only the returned bytes are sent, not the whole capacity.
      reply.U32(status).Bytes(output.data(), returned);
      break;
    }
    case Op::Close: {
      const platform::DeviceHandle handle = r.I64();
      if (!r.ok()) return false;
      std::uint32_t status = platform::ERROR_DEVICE_NOT_CONNECTED;
      // erase returns the number removed, so an unknown handle never reaches bus_.Close.
      if (connection.handles.erase(handle)) {
        status = platform::SystemErrorNumber(bus_.Close(handle));
        std::lock_guard<std::mutex> lock(mutex_);
        handleOwners_.erase(handle);
      }
      reply.U32(status);
      break;
    }
    case Op::QueryRegistry: {
      const std::string key = r.Text();
      const std::string name = r.Text();
      if (!r.ok()) return false;
      platform::RegistryValue value;
      const std::uint32_t status = platform::SystemErrorNumber(bus_.QueryRegistryValue(key, name, value));
      reply.U32(status).U32(static_cast<std::uint32_t>(value.type)).Bytes(value.bytes);
      break;
    }
    case Op::Subscribe: {
      const std::uint64_t id = r.U64();
      const std::string guid = r.Text();
      if (!r.ok()) return false;
      // Subscribing again with the same id replaces the old subscription.
      if (connection.subscriptions.count(id)) bus_.Unsubscribe(connection.subscriptions[id]);
      connection.subscriptions[id] = bus_.Subscribe(guid, notifier(id));
      reply.U32(0);
      break;
    }
    case Op::Unsubscribe: {
      const std::uint64_t id = r.U64();
      if (!r.ok()) return false;
      const auto it = connection.subscriptions.find(id);
      if (it != connection.subscriptions.end()) {
        bus_.Unsubscribe(it->second);
        connection.subscriptions.erase(it);
      }
      // An unknown id is still answered with 0.
      reply.U32(0);
      break;
    }
    case Op::Plug:
    case Op::Unplug: {
      const std::string name = r.Text();
      if (!r.ok()) return false;
      const std::string error = op == Op::Plug ? bus_.Plug(name) : bus_.Unplug(name);
      // Status 1 carries the bus's error text, and status 0 a confirmation naming the terminal.
      reply.U32(error.empty() ? 0 : 1).Text(error.empty() ? name + (op == Op::Plug ? " plugged in" : " unplugged") : error);
      break;
    }
    case Op::State: {
      const std::string name = r.Text();
      if (!r.ok()) return false;
      const auto json = bus_.StateJson(name);
      reply.U32(json ? 0 : 1).Text(json ? *json : "no terminal named \"" + name + "\"");
      break;
    }
    case Op::Image: {
      const std::string name = r.Text();
      if (!r.ok()) return false;
      std::vector<std::uint8_t> image;
      bool complete = false;
      // Returns whether a terminal with that name exists. The image is sent only when its last
      // download is complete.
      const bool found = bus_.Inspect(name, [&](const Terminal& t) {
        complete = t.HasCompleteDownload();
        image = t.LastDownload();
      });
      if (found && complete)
        reply.U32(0).Bytes(image);
      else
        reply.U32(1).Text(found ? "\"" + name + "\" has received no complete download" : "no terminal named \"" + name + "\"");
      break;
    }
    case Op::Watch:
      // Watches are created once per connection, so repeated Watch requests add no duplicates. All
      // of them notify with id 0.
      if (connection.watches.empty())
        for (const char* guid : {VOXA_GUID_VENDOR_DRIVER, VOXA_GUID_SMARTCARD_READER, VOXA_GUID_USB_DEVICE})
          connection.watches.push_back(bus_.Subscribe(guid, notifier(0)));
      reply.U32(0);
      break;
    default:
      return false;
  }
  // Sent under the write mutex, so the reply cannot interleave with a Notify or Removed frame.
  connection.Send(reply.Frame());
  return true;
}

}  // namespace sim
