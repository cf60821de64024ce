#include "sim/transport/serial_port_server.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "serving_thread.h"

namespace sim::transport {

namespace {

constexpr std::uint8_t kStx = 0x02;
constexpr std::size_t kHeaderSize = 5;  // STX DAD SAD LEN LEN
// The longest command the terminal takes: a short command with 255 data bytes
// and Le. A LEN above it cannot start a frame, so one bad byte never makes
// the terminal wait for kilobytes that will not come.
constexpr std::size_t kMaxCommandLength = 4 + 1 + 255 + 1;
// A host writes a frame in one go; a frame still incomplete after this long
// without a byte never will be.
constexpr int kIdleGapMs = 100;

std::uint8_t BlockCheck(const std::uint8_t* from, const std::uint8_t* to) {
  std::uint8_t check = 0;
  for (const std::uint8_t* p = from; p != to; ++p) check = static_cast<std::uint8_t>(check ^ *p);
  return check;
}

std::vector<std::uint8_t> AnswerFrame(std::uint8_t dad, std::uint8_t sad, const std::vector<std::uint8_t>& data) {
  // Sized up front: g++ 12 at -O2 misreads an insert behind a five-byte initializer list.
  std::vector<std::uint8_t> frame(kHeaderSize + data.size());
  frame[0] = kStx;
  frame[1] = dad;
  frame[2] = sad;
  frame[3] = static_cast<std::uint8_t>((data.size() >> 8) & 0xFF);
  frame[4] = static_cast<std::uint8_t>(data.size() & 0xFF);
  std::copy(data.begin(), data.end(), frame.begin() + kHeaderSize);
  frame.push_back(BlockCheck(frame.data() + 1, frame.data() + frame.size()));
  return frame;
}

}  // namespace

struct SerialPortServer::State {
  explicit State(CommandHandler handler) : answers(std::move(handler)) {}
  ~State() {
    serving.Stop();
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }

  // Takes whole frames off the front of the input; bytes that cannot start a
  // good frame are dropped one by one until an STX is found. Once the line
  // has been idle, an incomplete frame is dropped the same way.
  void ServeFrames(bool idle) {
    for (;;) {
      std::size_t start = 0;
      while (start < input.size() && input[start] != kStx) ++start;
      input.erase(input.begin(), input.begin() + static_cast<long>(start));
      if (input.empty()) return;
      if (input.size() < kHeaderSize) {
        if (idle) input.clear();
        return;
      }
      std::size_t length = (std::size_t{input[3]} << 8) | input[4];
      std::size_t total = kHeaderSize + length + 1;
      if (length > kMaxCommandLength) {
        input.erase(input.begin());
        continue;
      }
      if (input.size() < total) {
        if (!idle) return;
        input.erase(input.begin());
        continue;
      }
      if (BlockCheck(input.data() + 1, input.data() + total - 1) != input[total - 1]) {
        input.erase(input.begin());
        continue;
      }
      std::uint8_t dad = input[1];
      std::uint8_t sad = input[2];
      std::vector<std::uint8_t> command(input.begin() + kHeaderSize, input.begin() + static_cast<long>(total - 1));
      input.erase(input.begin(), input.begin() + static_cast<long>(total));
      std::vector<std::uint8_t> answer = answers.Answer(command);
      if (answer.empty()) continue;  // a silent terminal
      std::vector<std::uint8_t> frame = AnswerFrame(sad, dad, answer);
      answers.Tamper(frame);
      if (!serving.WriteAll(master, frame)) return;
    }
  }

  void Run() {
    std::array<std::uint8_t, 4096> chunk{};
    for (;;) {
      long got = serving.ReadSome(master, chunk.data(), chunk.size(), input.empty() ? -1 : kIdleGapMs);
      if (got == ServingThread::kReadIdle) {
        ServeFrames(true);
        continue;
      }
      if (got <= 0) return;
      input.insert(input.end(), chunk.begin(), chunk.begin() + got);
      ServeFrames(false);
    }
  }

  AnswerSource answers;
  ServingThread serving;
  int master = -1;
  int slave = -1;  // held open so the master never sees a hang-up between hosts
  std::string devicePath;
  std::vector<std::uint8_t> input;
};

std::unique_ptr<SerialPortServer> SerialPortServer::Create(CommandHandler handler, std::string* error) {
  auto state = std::make_unique<State>(std::move(handler));
  state->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (state->master < 0 || ::grantpt(state->master) != 0 || ::unlockpt(state->master) != 0) {
    if (error) *error = ErrnoText("pseudo-terminal");
    return nullptr;
  }
  std::array<char, 128> name{};
  if (::ptsname_r(state->master, name.data(), name.size()) != 0) {
    if (error) *error = ErrnoText("ptsname");
    return nullptr;
  }
  state->devicePath = name.data();
  state->slave = ::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios mode{};
  if (state->slave < 0 || ::tcgetattr(state->slave, &mode) != 0) {
    if (error) *error = ErrnoText(name.data());
    return nullptr;
  }
  ::cfmakeraw(&mode);  // no echo, no line editing, no CR/LF translation
  if (::tcsetattr(state->slave, TCSANOW, &mode) != 0 || !state->serving.Valid()) {
    if (error) *error = ErrnoText("raw mode");
    return nullptr;
  }
  State* running = state.get();
  state->serving.Start([running] { running->Run(); });
  return std::unique_ptr<SerialPortServer>(new SerialPortServer(std::move(state)));
}

SerialPortServer::SerialPortServer(std::unique_ptr<State> state) : state_(std::move(state)) {}
SerialPortServer::~SerialPortServer() = default;

const std::string& SerialPortServer::DevicePath() const { return state_->devicePath; }
void SerialPortServer::SetFrameTamper(FrameTamper tamper) { state_->answers.SetTamper(std::move(tamper)); }

}  // namespace sim::transport
