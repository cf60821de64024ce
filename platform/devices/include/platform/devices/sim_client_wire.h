// The voxa-sim socket protocol, shared by the daemon and its client bus.
//
// Every message is a frame: a 32-bit little-endian payload length, then the
// payload, whose first byte is the operation. Integers are little-endian;
// texts and byte strings are a 32-bit length followed by the bytes. A client
// sends one request at a time and gets exactly one Reply for it; Notify and
// Removed frames may arrive at any time in between. docs/simulator.md lists
// every message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/devices/stream_socket.h"  // per system: POSIX sockets or Winsock

namespace platform::simwire {

enum class Op : std::uint8_t {
  List = 1,           // text classGuid -> u32 status, u32 count, count x interface
  Open = 2,           // text path -> u32 status, i64 handle
  IoControl = 3,      // i64 handle, u32 code, bytes input, u32 outputCapacity -> u32 status, bytes output
  Close = 4,          // i64 handle -> u32 status
  QueryRegistry = 5,  // text key, text value -> u32 status, u32 type, bytes data
  Subscribe = 6,      // u64 id, text classGuid -> u32 status
  Unsubscribe = 7,    // u64 id -> u32 status
  Plug = 20,          // text name -> u32 status (0 ok, 1 refused), text message
  Unplug = 21,        // text name -> u32 status, text message
  State = 22,         // text name -> u32 status, text JSON object or message
  Watch = 23,         // (nothing) -> u32 status; then Notify frames with id 0
  Image = 24,         // text name -> u32 status, bytes of the last complete download, or text message
  Reply = 100,
  Notify = 200,       // u64 id, u32 eventCode, text classGuid, text path
  Removed = 201,      // i64 handle, i32 event: the handle's terminal left the bus
};

// Interface record in a List reply: text path, text hardwareId, u8 flags
// (1 driverKey, 2 friendlyName, 4 deviceDescription, 8 location), then the present texts
// in that order.
inline constexpr std::uint8_t kHasDriverKey = 1;
inline constexpr std::uint8_t kHasFriendlyName = 2;
inline constexpr std::uint8_t kHasDescription = 4;
inline constexpr std::uint8_t kHasLocation = 8;

inline constexpr std::uint32_t kMaxFrame = 16u << 20;

class Writer {
 public:
  explicit Writer(Op op) { bytes_.resize(4); U8(static_cast<std::uint8_t>(op)); }
  Writer& U8(std::uint8_t v) {
    bytes_.push_back(v);
    return *this;
  }
  Writer& U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Writer& U64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Writer& I64(std::int64_t v) { return U64(static_cast<std::uint64_t>(v)); }
  Writer& Bytes(const std::uint8_t* data, std::size_t size) {
    U32(static_cast<std::uint32_t>(size));
    if (size) bytes_.insert(bytes_.end(), data, data + size);
    return *this;
  }
  Writer& Bytes(const std::vector<std::uint8_t>& data) { return Bytes(data.data(), data.size()); }
  Writer& Text(const std::string& text) {
    return Bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }
  // The finished frame with its length in front.
  std::vector<std::uint8_t> Frame() {
    const std::uint32_t length = static_cast<std::uint32_t>(bytes_.size() - 4);
    for (int i = 0; i < 4; ++i) bytes_[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (8 * i));
    return bytes_;
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Reads a payload; any read past the end makes ok() false and yields zeros.
class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& payload) : data_(payload) {}
  bool ok() const { return ok_; }
  bool AtEnd() const { return at_ == data_.size(); }
  std::uint8_t U8() { return Take(1) ? data_[at_ - 1] : 0; }
  std::uint32_t U32() {
    if (!Take(4)) return 0;
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | data_[at_ - 4 + static_cast<std::size_t>(i)];
    return v;
  }
  std::uint64_t U64() {
    const std::uint64_t low = U32();
    return low | static_cast<std::uint64_t>(U32()) << 32;
  }
  std::int64_t I64() { return static_cast<std::int64_t>(U64()); }
  std::vector<std::uint8_t> Bytes() {
    const std::uint32_t size = U32();
    if (!Take(size)) return {};
    return std::vector<std::uint8_t>(data_.begin() + static_cast<std::ptrdiff_t>(at_ - size),
                                     data_.begin() + static_cast<std::ptrdiff_t>(at_));
  }
  std::string Text() {
    const std::vector<std::uint8_t> b = Bytes();
    return std::string(b.begin(), b.end());
  }

 private:
  bool Take(std::size_t n) {
    if (!ok_ || data_.size() - at_ < n) {
      ok_ = false;
      return false;
    }
    at_ += n;
    return true;
  }
  const std::vector<std::uint8_t>& data_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// Blocking frame I/O on a connected stream socket; false when the peer is gone
// or sent a frame longer than kMaxFrame.
bool ReadFrame(SocketHandle socket, std::vector<std::uint8_t>& payload);
bool WriteFrame(SocketHandle socket, const std::vector<std::uint8_t>& frame);

// Connects to a Unix stream socket; kNoSocket on failure (errno set). Unix
// sockets are the simulator's Linux form: on Windows this always fails.
SocketHandle ConnectUnix(const std::string& path);

// Wakes a reader blocked on the socket (both directions shut), and closes it.
void ShutdownSocket(SocketHandle socket);
void CloseSocket(SocketHandle socket);

// The simulator over TCP, for clients without Unix sockets (a Windows
// program under Wine): loopback addresses only, since whoever reaches the
// simulator controls its terminals.
struct LoopbackEndpoint {
  sockaddr_storage address{};
  socklen_t length = 0;
};
// Reads "A.B.C.D:PORT" with A.B.C.D in 127.0.0.0/8, or "[::1]:PORT"; names are
// not looked up. Port 0 (the system chooses) only when allowAnyPort. False
// with the reason in *error for anything else.
bool ParseLoopbackEndpoint(const std::string& text, bool allowAnyPort, LoopbackEndpoint* endpoint,
                           std::string* error);
// "127.0.0.1:9000" or "[::1]:9000" of a bound or parsed address.
std::string DescribeEndpoint(const LoopbackEndpoint& endpoint);
// Connects to a loopback endpoint; kNoSocket on failure.
SocketHandle ConnectTcp(const LoopbackEndpoint& endpoint);

}  // namespace platform::simwire
