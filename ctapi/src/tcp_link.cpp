// The TCP messages (tcp_link.h) over a TCP stream of the platform layer.
#include "tcp_link.h"

#include <array>

#include "ct_errors.h"
#include "platform/comm/tcp_stream.h"
#include "wipe.h"

namespace ctapi {

void TcpParams::WipeNames() noexcept {
  // The whole buffer: characters past the end of a shortened or moved-from
  // string are still there.
  for (std::string* secret : {&user, &password}) {
    WipeBytes(secret->data(), secret->capacity());
    secret->clear();
  }
}

// The moved-from record is wiped too, since a short string moved out may leave its characters in
// the source's inline buffer.
TcpParams::TcpParams(TcpParams&& other) noexcept
    : address(std::move(other.address)),
      port(other.port),
      user(std::move(other.user)),
      password(std::move(other.password)) {
  other.WipeNames();
}

TcpParams& TcpParams::operator=(const TcpParams& other) {
  if (this == &other) return *this;
  // The old names are wiped before the assignment, which may reuse or free their buffers.
  WipeNames();
  address = other.address;
  port = other.port;
  user = other.user;
  password = other.password;
  return *this;
}

TcpParams& TcpParams::operator=(TcpParams&& other) noexcept {
  if (this == &other) return *this;
  WipeNames();
  address = std::move(other.address);
  port = other.port;
  user = std::move(other.user);
  password = std::move(other.password);
  other.WipeNames();
  return *this;
}

namespace {

using platform::comm::ByteStream;
using platform::comm::Deadline;
using platform::comm::TcpStream;

std::error_code SendMessage(ByteStream& stream, std::uint8_t type, std::span<const std::uint8_t> payload,
                            Deadline deadline) {
  // A message is TYPE, then a big-endian two-byte LEN that counts payload bytes only, then the
  // payload: a 7-byte payload goes out as 10 bytes.
  std::vector<std::uint8_t> message{type, static_cast<std::uint8_t>(payload.size() >> 8),
                                    static_cast<std::uint8_t>(payload.size() & 0xFF)};
  message.insert(message.end(), payload.begin(), payload.end());
  return stream.WriteAll(message, deadline);
}

class TcpLink final : public Link {
 public:
  TcpLink(std::unique_ptr<TcpStream> stream, int timeoutMs) : stream_(std::move(stream)), timeoutMs_(timeoutMs) {}

  std::error_code Transmit(std::uint8_t dad, std::uint8_t sad, std::span<const std::uint8_t> command,
                           std::size_t capacity, Answer& answer) override {
    // DAD and SAD travel in the payload, so a command of 0xFFFD bytes already makes LEN 0xFFFF.
    if (command.size() > 0xFFFF - 2) return CtError::Invalid;
    // After a lost or broken answer the stream position is unknown: the
    // connection is useless until the terminal is closed and opened again.
    if (broken_) return CtError::Transmission;
    std::error_code result = Exchange(dad, sad, command, capacity, answer);
    // An oversized answer was read away in full, so the stream is still in step and the link stays
    // usable after CtError::Memory.
    if (result && result != CtError::Memory) broken_ = true;
    return result;
  }

 private:
  std::error_code Exchange(std::uint8_t dad, std::uint8_t sad, std::span<const std::uint8_t> command,
                           std::size_t capacity, Answer& answer) {
    // One deadline covers sending the command and reading the whole answer.
    const Deadline deadline = platform::comm::DeadlineAfter(timeoutMs_);
    std::vector<std::uint8_t> payload{dad, sad};
    payload.insert(payload.end(), command.begin(), command.end());
    if (auto failed = SendMessage(*stream_, kTcpCommand, payload, deadline)) return failed;

    std::array<std::uint8_t, 5> head{};  // TYPE, LEN, DAD, SAD
    // TYPE and LEN are read and checked before more bytes are taken; a LEN below 2 cannot hold the
    // two addresses.
    if (auto failed = stream_->ReadExact(std::span(head).first(3), deadline)) return failed;
    std::size_t length = (std::size_t{head[1]} << 8) | head[2];
    if (head[0] != kTcpAnswer || length < 2) return CtError::Transmission;
    if (auto failed = stream_->ReadExact(std::span(head).last(2), deadline)) return failed;
    // LEN counts the addresses too: LEN 4 is DAD, SAD and two data bytes, so the capacity is
    // compared with 2.
    std::size_t dataLength = length - 2;
    if (dataLength > capacity) {
      // Read it away so that the connection stays in step.
      if (auto failed = stream_->Skip(dataLength, deadline)) return failed;
      return CtError::Memory;
    }
    std::vector<std::uint8_t> data(dataLength);
    if (auto failed = stream_->ReadExact(data, deadline)) return failed;
    // The addresses are stored as received, and CT_data checks that they are the command's
    // addresses swapped.
    answer.dad = head[3];
    answer.sad = head[4];
    answer.data = std::move(data);
    return {};
  }

  std::unique_ptr<TcpStream> stream_;
  int timeoutMs_;
  bool broken_ = false;
};

std::error_code LogIn(ByteStream& stream, const TcpParams& params, Deadline deadline) {
  // The message is built in one buffer of its final size, so that no copy of
  // the names is left behind by a reallocation, and wiped once it is sent.
  const std::size_t payloadSize = params.user.size() + 1 + params.password.size();
  std::vector<std::uint8_t> message;
  message.reserve(3 + payloadSize);
  message.push_back(kTcpLogin);
  message.push_back(static_cast<std::uint8_t>(payloadSize >> 8));
  message.push_back(static_cast<std::uint8_t>(payloadSize & 0xFF));
  message.insert(message.end(), params.user.begin(), params.user.end());
  message.push_back(0);
  message.insert(message.end(), params.password.begin(), params.password.end());
  std::error_code sent = stream.WriteAll(message, deadline);
  // Wiped whether or not the write succeeded.
  WipeBytes(message.data(), message.size());
  if (sent) return sent;

  std::array<std::uint8_t, 4> reply{};
  std::error_code got = stream.ReadExact(reply, deadline);
  if (got == platform::comm::PeerClosed()) return CtError::Terminal;  // refused without a word
  if (got) return got;
  // The reply is a four-byte message: kTcpLoginResult, LEN 1, and a status byte where zero accepts
  // the names.
  if (reply[0] != kTcpLoginResult || reply[1] != 0 || reply[2] != 1) return CtError::Transmission;
  if (reply[3] != 0) return CtError::Terminal;
  return {};
}

}  // namespace

std::error_code OpenTcpLink(const TcpParams& params, int timeoutMs, std::unique_ptr<Link>& link) {
  platform::comm::Ipv4Address address;
  // The address and port are checked before any socket is made, and a zero port is refused.
  if (params.port == 0 || !platform::comm::ParseIpv4(params.address, address)) return CtError::Invalid;
  std::unique_ptr<TcpStream> stream;
  if (platform::comm::CreateTcpStream(stream)) return CtError::Host;
  // Connect and login share this one deadline, so a slow connect leaves less time for the login
  // answer.
  const Deadline deadline = platform::comm::DeadlineAfter(timeoutMs);
  if (auto failed = stream->Connect(address, params.port, deadline)) return failed;
  if (auto refused = LogIn(*stream, params, deadline)) return refused;
  // link is set only on success, and the new link applies the same timeout to each later exchange.
  link = std::make_unique<TcpLink>(std::move(stream), timeoutMs);
  return {};
}

}  // namespace ctapi
