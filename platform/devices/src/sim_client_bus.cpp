// The DeviceBus of a running voxa-sim, reached over its Unix socket or
// loopback TCP.
//
// One request at a time travels to the daemon; a reader thread takes the
// replies and the pushed frames. Device-change notifications are handed to a
// separate dispatcher thread, so a subscriber may call back into the bus.
// Removal events registered through IOCTL_DFU_REGISTER_REMOVAL_EVENT are this
// process's events: the daemon reports the removal and the reader sets them.
// The error codes before the wire: on Windows its socket header brings the
// system's macros of the same names.
#include "platform/devices/error_codes.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/devices/sim_client_bus.h"
#include "platform/devices/sim_client_wire.h"
#include "platform/sync/events.h"

namespace platform {
namespace {

using simwire::Op;
using simwire::SocketHandle;

// Shares one socket among callers and two threads. Callers go one at a time through Request.
// ReadLoop fills reply_ and notices_ and sets removal events. DispatchLoop runs subscriber
// callbacks. mutex_ and changed_ connect all three.
class SimClientBus final : public DeviceBus {
 public:
  // Both threads start here and run until the destructor. The reader also ends on its own when the
  // socket fails or a frame it cannot parse arrives.
  explicit SimClientBus(SocketHandle socket) : socket_(socket) {
    reader_ = std::thread([this] { ReadLoop(); });
    dispatcher_ = std::thread([this] { DispatchLoop(); });
  }

  ~SimClientBus() override {
    // Shutting the socket down makes ReadFrame fail, so the reader sets closed_ and wakes any
    // Request still waiting before this join returns.
    simwire::ShutdownSocket(socket_);
    reader_.join();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // stopping_ is set only after the reader has ended, so no more notices can arrive. The
      // dispatcher still runs every queued notice before it returns.
      stopping_ = true;
    }
    changed_.notify_all();
    dispatcher_.join();
    // Closed last, once neither thread can touch it.
    simwire::CloseSocket(socket_);
  }

  std::error_code ListInterfaces(const std::string& classGuid, std::vector<InterfaceInfo>& out) override {
    out.clear();
    const auto reply = Request(simwire::Writer(Op::List).Text(classGuid).Frame());
    // No reply means the daemon is gone. Each method maps that case to its own error code.
    if (!reply) return SystemError(ERROR_ACCESS_DENIED);
    simwire::Reader r(*reply);
    const std::uint32_t status = r.U32();
    const std::uint32_t count = r.U32();
    // count comes from the daemon. The loop also stops as soon as the reader runs past the end of
    // the reply.
    for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
      InterfaceInfo info;
      info.path = r.Text();
      info.hardwareId = r.Text();
      // Each flag bit says whether an optional text follows, in the fixed order driver key,
      // friendly name, description, location.
      const std::uint8_t flags = r.U8();
      if (flags & simwire::kHasDriverKey) info.driverKey = r.Text();
      if (flags & simwire::kHasFriendlyName) info.friendlyName = r.Text();
      if (flags & simwire::kHasDescription) info.deviceDescription = r.Text();
      if (flags & simwire::kHasLocation) info.location = r.Text();
      out.push_back(std::move(info));
    }
    // A truncated reply discards any partial list.
    if (!r.ok()) {
      out.clear();
      return SystemError(ERROR_ACCESS_DENIED);
    }
    return SystemError(status);
  }

  std::error_code Open(const std::string& path, DeviceHandle& handle) override {
    handle = kInvalidDevice;
    const auto reply = Request(simwire::Writer(Op::Open).Text(path).Frame());
    if (!reply) return SystemError(ERROR_FILE_NOT_FOUND);
    simwire::Reader r(*reply);
    const std::uint32_t status = r.U32();
    const DeviceHandle h = r.I64();
    if (!r.ok()) return SystemError(ERROR_FILE_NOT_FOUND);
    // The handle is taken only on status 0; otherwise the caller keeps kInvalidDevice.
    if (status == 0) handle = h;
    return SystemError(status);
  }

  std::error_code IoControl(DeviceHandle handle, std::uint32_t code, const void* input, std::uint32_t inputLength,
                            void* output, std::uint32_t outputCapacity, std::uint32_t& bytesReturned) override {
    bytesReturned = 0;
    // A null output buffer is sent as capacity 0. Any bytes the daemon returns then fail the size
    // check below, so the memcpy never writes through null.
    if (!output) outputCapacity = 0;
    const auto* in = static_cast<const std::uint8_t*>(input);
    const auto reply = Request(simwire::Writer(Op::IoControl)
                                   .I64(handle)
                                   .U32(code)
                                   .Bytes(in, in ? inputLength : 0)
                                   .U32(outputCapacity)
                                   .Frame());
    if (!reply) return SystemError(ERROR_DEVICE_NOT_CONNECTED);
    simwire::Reader r(*reply);
    const std::uint32_t status = r.U32();
    const std::vector<std::uint8_t> out = r.Bytes();
    // A reply longer than the capacity sent is reported as a lost device rather than truncated.
    if (!r.ok() || out.size() > outputCapacity) return SystemError(ERROR_DEVICE_NOT_CONNECTED);
    if (!out.empty()) std::memcpy(output, out.data(), out.size());
    bytesReturned = static_cast<std::uint32_t>(out.size());
    return SystemError(status);
  }

  std::error_code Close(DeviceHandle handle) override {
    const auto reply = Request(simwire::Writer(Op::Close).I64(handle).Frame());
    if (!reply) return SystemError(ERROR_DEVICE_NOT_CONNECTED);
    simwire::Reader r(*reply);
    const std::uint32_t status = r.U32();
    return SystemError(r.ok() ? status : ERROR_DEVICE_NOT_CONNECTED);
  }

  std::error_code QueryRegistryValue(const std::string& keyPath, const std::string& valueName,
                                     RegistryValue& value) override {
    const auto reply = Request(simwire::Writer(Op::QueryRegistry).Text(keyPath).Text(valueName).Frame());
    if (!reply) return SystemError(ERROR_FILE_NOT_FOUND);
    simwire::Reader r(*reply);
    const std::uint32_t status = r.U32();
    const std::uint32_t type = r.U32();
    std::vector<std::uint8_t> bytes = r.Bytes();
    if (!r.ok()) return SystemError(ERROR_FILE_NOT_FOUND);
    if (status == 0) {
      value.type = static_cast<RegistryType>(type);
      value.bytes = std::move(bytes);
    }
    return SystemError(status);
  }

  Subscription Subscribe(const std::string& classGuid, DeviceChangeCallback callback) override {
    Subscription id = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Ids start at 1. The callback is stored before the daemon hears of the id, so a notice
      // arriving right after the request finds it.
      id = nextSubscription_++;
      subscribers_[id] = std::make_shared<DeviceChangeCallback>(std::move(callback));
    }
    // The reply is not examined; the id is returned whatever the daemon answered.
    Request(simwire::Writer(Op::Subscribe).U64(id).Text(classGuid).Frame());
    return id;
  }

  void Unsubscribe(Subscription subscription) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Erased locally first, so no later dispatch can look it up.
      subscribers_.erase(subscription);
    }
    Request(simwire::Writer(Op::Unsubscribe).U64(subscription).Frame());
    // Waits for a dispatch in progress that may still hold the callback.
    std::lock_guard<std::recursive_mutex> dispatch(dispatchMutex_);
  }

 private:
  struct Notice {
    Subscription id;
    std::uint32_t eventCode;
    std::string classGuid;
    std::string path;
  };

  // Sends one request and waits for its reply; nullopt when the daemon is gone.
  std::optional<std::vector<std::uint8_t>> Request(const std::vector<std::uint8_t>& frame) {
    // Replies carry no id and are matched to requests only by order. That is why only one request
    // may be outstanding.
    std::lock_guard<std::mutex> one(requestMutex_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) return std::nullopt;
      // Any reply left over from an earlier request is dropped before the new frame is sent.
      reply_.reset();
    }
    if (!simwire::WriteFrame(socket_, frame)) return std::nullopt;
    std::unique_lock<std::mutex> lock(mutex_);
    // The reader wakes this on a Reply frame or when it closes. A reply that has arrived is still
    // returned even if closed_ is set.
    changed_.wait(lock, [this] { return reply_.has_value() || closed_; });
    if (!reply_) return std::nullopt;
    std::vector<std::uint8_t> reply = std::move(*reply_);
    reply_.reset();
    return reply;
  }

  void ReadLoop() {
    std::vector<std::uint8_t> payload;
    while (simwire::ReadFrame(socket_, payload)) {
      // The first payload byte names the frame; the rest is parsed per kind.
      const Op op = static_cast<Op>(payload[0]);
      if (op == Op::Reply) {
        std::lock_guard<std::mutex> lock(mutex_);
        reply_.emplace(payload.begin() + 1, payload.end());
      } else if (op == Op::Notify) {
        const std::vector<std::uint8_t> body(payload.begin() + 1, payload.end());
        simwire::Reader r(body);
        // Elements in braces are evaluated left to right, so the fields are read in wire order:
        // subscription id, event code, class, path.
        Notice n{r.U64(), r.U32(), r.Text(), r.Text()};
        // A malformed frame ends the reader, which then marks the bus closed.
        if (!r.ok()) break;
        std::lock_guard<std::mutex> lock(mutex_);
        notices_.push_back(std::move(n));
      } else if (op == Op::Removed) {
        const std::vector<std::uint8_t> body(payload.begin() + 1, payload.end());
        simwire::Reader r(body);
        // The device handle is read past; only the event is used.
        r.I64();
        const auto event = static_cast<EventHandle>(static_cast<std::int32_t>(r.U32()));
        if (!r.ok()) break;
        // Set on the reader thread itself. continue skips the notify because nothing guarded by
        // mutex_ changed.
        SetEvent(event);
        continue;
      } else {
        break;  // a daemon that speaks another protocol
      }
      // Wakes both a waiting Request and the dispatcher; each rechecks its own condition.
      changed_.notify_all();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // From here on every waiting and later Request returns nullopt.
      closed_ = true;
    }
    changed_.notify_all();
  }

  void DispatchLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stopping_ || !notices_.empty(); });
      // Reached only when stopping_ is set and the queue is empty.
      if (notices_.empty()) return;
      const Notice n = std::move(notices_.front());
      notices_.pop_front();
      // Taken before the lookup, so that Unsubscribe either removes the
      // callback first or waits until this call has returned.
      std::unique_lock<std::recursive_mutex> dispatch(dispatchMutex_);
      const auto it = subscribers_.find(n.id);
      if (it == subscribers_.end()) continue;
      // The shared copy keeps the callback alive even if Unsubscribe erases the map entry during
      // the call.
      const std::shared_ptr<DeviceChangeCallback> callback = it->second;
      // mutex_ is released for the call so the callback may use the bus. dispatchMutex_ is
      // recursive, so a callback that calls Unsubscribe on this thread does not block on itself.
      lock.unlock();
      (*callback)(n.eventCode, n.classGuid, n.path);
      dispatch.unlock();
      lock.lock();
    }
  }

  const SocketHandle socket_;
  // Held for a whole send-and-wait cycle.
  std::mutex requestMutex_;  // one request on the wire at a time
  std::mutex mutex_;         // everything below
  std::condition_variable changed_;
  std::optional<std::vector<std::uint8_t>> reply_;
  bool closed_ = false;
  bool stopping_ = false;
  std::deque<Notice> notices_;
  std::map<Subscription, std::shared_ptr<DeviceChangeCallback>> subscribers_;
  Subscription nextSubscription_ = 1;
  // Held across each lookup and callback; Unsubscribe takes it to wait for one in flight.
  std::recursive_mutex dispatchMutex_;
  std::thread reader_;
  std::thread dispatcher_;
};

}  // namespace

std::shared_ptr<DeviceBus> CreateSimClientBus(const std::string& socketPath) {
  const SocketHandle socket = simwire::ConnectUnix(socketPath);
  // Returns nullptr when the connection fails. The constructor only ever receives a connected
  // socket.
  if (socket == simwire::kNoSocket) return nullptr;
  return std::make_shared<SimClientBus>(socket);
}

std::shared_ptr<DeviceBus> CreateSimClientBusTcp(const std::string& endpoint) {
  simwire::LoopbackEndpoint address;
  std::string error;
  // An endpoint that does not parse gives nullptr, just as a failed connect does.
  if (!simwire::ParseLoopbackEndpoint(endpoint, false, &address, &error)) return nullptr;
  const SocketHandle socket = simwire::ConnectTcp(address);
  if (socket == simwire::kNoSocket) return nullptr;
  return std::make_shared<SimClientBus>(socket);
}

}  // namespace platform
