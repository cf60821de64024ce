/*
 * Runs one loopback listener on a ServingThread that takes a single host at a time and serves it
 * to the end before accepting the next. Each connection must open with a login message of at most
 * kMaxLoginPayload bytes. Only an accepted login lets command messages through: each goes to the
 * handler with its two address bytes stripped, and each non-empty answer comes back with those
 * addresses swapped. Reads are buffered per connection, so one TCP read may carry several messages
 * or part of one.
 */
#include "sim/transport/tcp_terminal_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "serving_thread.h"

namespace sim::transport {

namespace {

constexpr std::uint8_t kLogin = 0x01;
constexpr std::uint8_t kLoginResult = 0x02;
constexpr std::uint8_t kCommand = 0x03;
constexpr std::uint8_t kAnswer = 0x04;
// A login payload longer than this ends the connection before any credentials are compared.
constexpr std::size_t kMaxLoginPayload = 2 * 64;

std::vector<std::uint8_t> Message(std::uint8_t type, const std::vector<std::uint8_t>& payload) {
  // Sized up front: g++ 12 at -O2 misreads an insert behind a short initializer list.
  std::vector<std::uint8_t> message(3 + payload.size());
  message[0] = type;
  message[1] = static_cast<std::uint8_t>((payload.size() >> 8) & 0xFF);
  message[2] = static_cast<std::uint8_t>(payload.size() & 0xFF);
  std::copy(payload.begin(), payload.end(), message.begin() + 3);
  return message;
}

// Compares without stopping at the first difference, so the time taken tells
// nothing about how much of a guess was right.
bool SameSecret(const std::string& expected, const std::uint8_t* given, std::size_t length) {
  // A length mismatch already fails, but the loop still runs over every expected byte and uses 0
  // past the end of a shorter guess. For example, expected "ab" against given "a" starts with
  // difference 1 from the lengths, then compares 'b' with 0.
  unsigned difference = expected.size() == length ? 0u : 1u;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    std::uint8_t other = i < length ? given[i] : 0;
    difference |= static_cast<unsigned>(static_cast<std::uint8_t>(expected[i]) ^ other);
  }
  return difference == 0;
}

bool IsLoopback(const in_addr& address) { return (ntohl(address.s_addr) >> 24) == 127; }

// Closes the accepted client socket whichever way Serve returns.
class UniqueSocket {
 public:
  explicit UniqueSocket(int fd) : fd_(fd) {}
  ~UniqueSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueSocket(const UniqueSocket&) = delete;
  UniqueSocket& operator=(const UniqueSocket&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

struct TcpTerminalServer::State {
  State(TcpCredentials expected, CommandHandler handler)
      : credentials(std::move(expected)), answers(std::move(handler)) {}
  ~State() {
    serving.Stop();
    if (listener >= 0) ::close(listener);
  }

  // Reads one whole message; false when the peer left, the server stops or
  // the message is larger than limit.
  bool ReadMessage(int fd, std::vector<std::uint8_t>& buffered, std::uint8_t& type,
                   std::vector<std::uint8_t>& payload, std::size_t limit) const {
    std::array<std::uint8_t, 4096> chunk{};
    for (;;) {
      if (buffered.size() >= 3) {
        std::size_t length = (std::size_t{buffered[1]} << 8) | buffered[2];
        // The length is checked as soon as the header is in, so an oversized message is refused
        // without waiting for its payload.
        if (length > limit) return false;
        if (buffered.size() >= 3 + length) {
          type = buffered[0];
          payload.assign(buffered.begin() + 3, buffered.begin() + static_cast<long>(3 + length));
          buffered.erase(buffered.begin(), buffered.begin() + static_cast<long>(3 + length));
          return true;
        }
      }
      long got = serving.ReadSome(fd, chunk.data(), chunk.size());
      if (got <= 0) return false;
      buffered.insert(buffered.end(), chunk.begin(), chunk.begin() + got);
    }
  }

  bool Accepts(const std::vector<std::uint8_t>& login) const {
    std::size_t separator = 0;
    while (separator < login.size() && login[separator] != 0) ++separator;
    // No 0x00 separator means there is no password field, and the login is refused.
    if (separator == login.size()) return false;
    bool user = SameSecret(credentials.user, login.data(), separator);
    // Everything after the first 0x00 is the password, including any later zero bytes.
    bool password = SameSecret(credentials.password, login.data() + separator + 1, login.size() - separator - 1);
    return user && password;
  }

  void Serve(int fd) {
    std::vector<std::uint8_t> buffered;
    std::uint8_t type = 0;
    std::vector<std::uint8_t> payload;
    if (!ReadMessage(fd, buffered, type, payload, kMaxLoginPayload) || type != kLogin) return;
    bool accepted = Accepts(payload);
    // Clears the credential bytes before payload is reused for commands.
    std::fill(payload.begin(), payload.end(), std::uint8_t{0});
    // The result is sent even for a refused login; the early return after it closes the
    // connection.
    if (!serving.WriteAll(fd, Message(kLoginResult, {static_cast<std::uint8_t>(accepted ? 0 : 1)})) || !accepted) {
      return;
    }
    // buffered carries over any bytes that arrived right after the login, so a command sent in the
    // same write is not lost.
    while (ReadMessage(fd, buffered, type, payload, 0xFFFF)) {
      // payload[0] and payload[1] are DAD and SAD, and fewer than two bytes cannot hold them.
      if (type != kCommand || payload.size() < 2) return;  // a host that breaks the protocol is dropped
      std::vector<std::uint8_t> command(payload.begin() + 2, payload.end());
      std::vector<std::uint8_t> answer = answers.Answer(command);
      if (answer.empty()) continue;  // a silent terminal
      std::vector<std::uint8_t> reply(2 + answer.size());
      reply[0] = payload[1];  // back from the addressee to the sender
      reply[1] = payload[0];
      std::copy(answer.begin(), answer.end(), reply.begin() + 2);
      std::vector<std::uint8_t> message = Message(kAnswer, reply);
      answers.Tamper(message);
      if (!serving.WriteAll(fd, message)) return;
    }
  }

  void Run() {
    while (serving.WaitReadable(listener)) {
      // If accept4 fails, for example with EAGAIN because the pending connection went away, the
      // loop simply waits again.
      UniqueSocket client(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (client.Get() >= 0) Serve(client.Get());
    }
  }

  TcpCredentials credentials;
  AnswerSource answers;
  ServingThread serving;
  int listener = -1;
  std::string address;
  std::uint16_t port = 0;
};

std::unique_ptr<TcpTerminalServer> TcpTerminalServer::Create(const std::string& address, std::uint16_t port,
                                                             TcpCredentials credentials, CommandHandler handler,
                                                             std::string* error) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 || !IsLoopback(local.sin_addr)) {
    if (error) *error = "not a loopback IPv4 address: " + address;
    return nullptr;
  }
  auto state = std::make_unique<State>(std::move(credentials), std::move(handler));
  state->address = address;
  state->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int on = 1;
  // SO_REUSEADDR lets a restarted simulator bind the same port while old connections linger in
  // TIME_WAIT.
  if (state->listener < 0 ||
      ::setsockopt(state->listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(state->listener, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(state->listener, 8) != 0) {
    if (error) *error = ErrnoText(("listen on " + address + ":" + std::to_string(port)).c_str());
    return nullptr;
  }
  socklen_t size = sizeof local;
  // getsockname reads back the bound port, which differs from the one requested only when port 0
  // let the kernel pick.
  if (::getsockname(state->listener, reinterpret_cast<sockaddr*>(&local), &size) != 0 || !state->serving.Valid()) {
    if (error) *error = ErrnoText("getsockname");
    return nullptr;
  }
  state->port = ntohs(local.sin_port);
  State* running = state.get();
  // The thread gets a raw State pointer; State's destructor stops and joins the thread before any
  // member it uses is destroyed.
  state->serving.Start([running] { running->Run(); });
  return std::unique_ptr<TcpTerminalServer>(new TcpTerminalServer(std::move(state)));
}

TcpTerminalServer::TcpTerminalServer(std::unique_ptr<State> state) : state_(std::move(state)) {}
TcpTerminalServer::~TcpTerminalServer() = default;

const std::string& TcpTerminalServer::Address() const { return state_->address; }
std::uint16_t TcpTerminalServer::Port() const { return state_->port; }
void TcpTerminalServer::SetFrameTamper(FrameTamper tamper) { state_->answers.SetTamper(std::move(tamper)); }

}  // namespace sim::transport
