// A COM port's line as the terminals need it: exclusive while a terminal
// number holds it (and given back after), raw, and a line whose device goes
// away ends the exchange at once with an error, not at the answer deadline.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "exchange.h"
#include "sim/transport/serial_port_server.h"

namespace {

using ctapi_test::EchoWithOk;
using ctapi_test::Exchange;

constexpr std::uint16_t kPort = 41;
const std::vector<std::uint8_t> kGetStatus{0x20, 0x13, 0x00, 0x46, 0x00};

class ComPortLine : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("VOXA_COM_DIR"); }
  void TearDown() override {
    ::unsetenv("VOXA_COM41");
    ::unsetenv("VOXA_CTAPI_TIMEOUT_MS");
  }
};

bool Exclusive(const std::string& device) {
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;  // refused: exclusive to us (or the line is gone)
  int exclusive = 0;
  const bool known = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
  ::close(fd);
  return known && exclusive != 0;
}

TEST_F(ComPortLine, IsExclusiveAndRawWhileOpenAndGivenBackAfter) {
  std::string error;
  auto terminal = sim::transport::SerialPortServer::Create(EchoWithOk, &error);
  ASSERT_NE(terminal, nullptr) << error;
  ::setenv("VOXA_COM41", terminal->DevicePath().c_str(), 1);
  ::setenv("VOXA_CTAPI_TIMEOUT_MS", "2000", 1);
  for (int round = 0; round < 2; ++round) {  // the simulator keeps the line open between hosts
    SCOPED_TRACE(round);
    ASSERT_FALSE(Exclusive(terminal->DevicePath()));
    ASSERT_EQ(CT_init(kPort, kPort), CT_OK);
    EXPECT_TRUE(Exclusive(terminal->DevicePath()));
    termios mode{};
    const int fd = ::open(terminal->DevicePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {  // root may open an exclusive line: look at its settings
      ASSERT_EQ(::tcgetattr(fd, &mode), 0);
      EXPECT_EQ(mode.c_lflag & (ICANON | ECHO | ISIG), 0u);
      EXPECT_EQ(mode.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
      EXPECT_EQ(::cfgetospeed(&mode), static_cast<speed_t>(B115200));
      ::close(fd);
    }
    const auto answer = Exchange(kPort, kGetStatus);
    EXPECT_EQ(answer.result, CT_OK);
    EXPECT_EQ(CT_close(kPort), CT_OK);
    EXPECT_FALSE(Exclusive(terminal->DevicePath()));
  }
}

// A pseudo-terminal whose master side plays a terminal that goes away: the
// kernel hangs the line up as it does for an unplugged USB serial device.
class VanishingTerminal {
 public:
  VanishingTerminal() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    device_ = ::ptsname(master_);
  }
  ~VanishingTerminal() {
    if (thread_.joinable()) thread_.join();
    Vanish();
  }
  const std::string& Device() const { return device_; }

  // Reads the command, sends the first `answered` bytes of an answer, then goes.
  void GoAfterCommand(std::vector<std::uint8_t> answered) {
    thread_ = std::thread([this, answered] {
      pollfd entry{master_, POLLIN, 0};
      if (::poll(&entry, 1, 120000) > 0) {
        std::uint8_t command[64];
        [[maybe_unused]] const ssize_t got = ::read(master_, command, sizeof command);
        if (!answered.empty()) [[maybe_unused]] const ssize_t sent = ::write(master_, answered.data(), answered.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      Vanish();
    });
  }

 private:
  void Vanish() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  int master_ = -1;
  std::string device_;
  std::thread thread_;
};

TEST_F(ComPortLine, ALineThatGoesAwayEndsTheExchangeWithAnErrorNotAtTheDeadline) {
  // An answer deadline far beyond the test's patience: only the hang-up can end these.
  ::setenv("VOXA_CTAPI_TIMEOUT_MS", "600000", 1);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> answered;
  };
  const Case cases[] = {
      {"gone before it answers", {}},
      {"gone in the middle of its answer", {0x02, 0x02, 0x01, 0x00, 0x07, 0x20, 0x13}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VanishingTerminal terminal;
    ASSERT_FALSE(terminal.Device().empty());
    ::setenv("VOXA_COM41", terminal.Device().c_str(), 1);
    ASSERT_EQ(CT_init(kPort, kPort), CT_OK);
    terminal.GoAfterCommand(c.answered);
    auto exchange = std::async(std::launch::async, [] {
      const auto first = Exchange(kPort, kGetStatus);
      const auto again = Exchange(kPort, kGetStatus);  // the line stays gone
      return std::make_pair(first, again);
    });
    ASSERT_EQ(exchange.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the exchange hangs";
    const auto [first, again] = exchange.get();
    EXPECT_EQ(first.result, CT_ERR_TRANS);
    EXPECT_EQ(first.lenr, 0);
    EXPECT_EQ(again.result, CT_ERR_TRANS);
    EXPECT_EQ(CT_close(kPort), CT_OK);
  }
}

}  // namespace
