// CTVOX32 over COM ports, against the simulator's pseudo-terminals.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <filesystem>

#include "exchange.h"
#include "sim/transport/com_port_directory.h"
#include "sim/transport/serial_port_server.h"

namespace {

using ctapi_test::EchoWithOk;
using ctapi_test::Exchange;
using sim::transport::ComPortDirectory;
using sim::transport::SerialPortServer;

// The command most exchanges send; the handlers echo it or look only at its fourth byte.
const std::vector<std::uint8_t> kGetStatus{0x20, 0x13, 0x00, 0x46, 0x00};

class SerialTest : public ::testing::Test {
 protected:
  // Each test gets a fresh temporary root with a COM directory inside, and the library is pointed
  // at it; the 300 ms answer deadline makes the failure cases end quickly.
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "ctapi-com-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::string error;
    comDir_ = ComPortDirectory::Open(root_ + "/com", &error);
    ASSERT_NE(comDir_, nullptr) << error;
    ::setenv("VOXA_COM_DIR", comDir_->Directory().c_str(), 1);
    ::setenv("VOXA_CTAPI_TIMEOUT_MS", "300", 1);
  }
  // Servers go before the directory that links to them, and the root is removed last.
  void TearDown() override {
    servers_.clear();
    comDir_.reset();
    std::filesystem::remove_all(root_);
    ::unsetenv("VOXA_COM_DIR");
    ::unsetenv("VOXA_CTAPI_TIMEOUT_MS");
  }

  // Links COM port number port to a new simulator's device; servers_ owns the simulator until
  // TearDown, so the reference returned stays valid through the test.
  SerialPortServer& Attach(std::uint16_t port, sim::transport::CommandHandler handler) {
    std::string error;
    auto server = SerialPortServer::Create(std::move(handler), &error);
    EXPECT_NE(server, nullptr) << error;
    EXPECT_TRUE(comDir_->Link(port, server->DevicePath(), &error)) << error;
    servers_.push_back(std::move(server));
    return *servers_.back();
  }

  // Atomic because the handlers read it on the simulators' threads while the test writes it.
  std::atomic<bool> silent_{false};  // read by the servers' threads
  std::string root_;
  std::unique_ptr<ComPortDirectory> comDir_;
  std::vector<std::unique_ptr<SerialPortServer>> servers_;
};

TEST_F(SerialTest, InitDataCloseCarriesCommandAndAnswer) {
  Attach(5, EchoWithOk);
  ASSERT_EQ(CT_init(5, 5), CT_OK);
  auto got = Exchange(5, kGetStatus);
  EXPECT_EQ(got.result, CT_OK);
  EXPECT_EQ(got.answer, EchoWithOk(kGetStatus));
  EXPECT_EQ(got.dad, 2);  // back to the host
  EXPECT_EQ(got.sad, 1);  // from the terminal
  EXPECT_EQ(CT_close(5), CT_OK);
  // Once closed the ctn is unknown, and CT_data refuses it as an invalid argument.
  EXPECT_EQ(Exchange(5, kGetStatus).result, CT_ERR_INVALID);
}

// Each ctn keeps its own line: answers never cross, and closing 3 leaves 7 working.
TEST_F(SerialTest, TwoComTerminalsSideBySide) {
  Attach(3, [](const std::vector<std::uint8_t>&) { return std::vector<std::uint8_t>{'3', 0x90, 0x00}; });
  Attach(7, [](const std::vector<std::uint8_t>&) { return std::vector<std::uint8_t>{'7', 0x90, 0x00}; });
  ASSERT_EQ(CT_init(3, 3), CT_OK);
  ASSERT_EQ(CT_init(7, 7), CT_OK);
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(Exchange(7, kGetStatus).answer, (std::vector<std::uint8_t>{'7', 0x90, 0x00}));
    EXPECT_EQ(Exchange(3, kGetStatus).answer, (std::vector<std::uint8_t>{'3', 0x90, 0x00}));
  }
  EXPECT_EQ(CT_close(3), CT_OK);
  EXPECT_EQ(Exchange(7, kGetStatus).result, CT_OK);
  EXPECT_EQ(CT_close(7), CT_OK);
}

// VOXA_COM9 names the device directly; no link for COM9 exists in the directory, yet CT_init finds
// it.
TEST_F(SerialTest, PerPortSettingOverridesTheDirectory) {
  std::string error;
  auto server = SerialPortServer::Create(EchoWithOk, &error);
  ASSERT_NE(server, nullptr) << error;
  ::setenv("VOXA_COM9", server->DevicePath().c_str(), 1);
  EXPECT_EQ(CT_init(9, 9), CT_OK);
  EXPECT_EQ(Exchange(9, kGetStatus).result, CT_OK);
  EXPECT_EQ(CT_close(9), CT_OK);
  ::unsetenv("VOXA_COM9");
}

TEST_F(SerialTest, OpenRulesAndBadArguments) {
  Attach(4, EchoWithOk);
  // COM6 has no link in the directory, so the open fails.
  EXPECT_NE(CT_init(6, 6), CT_OK) << "no such COM port";
  EXPECT_EQ(CT_init(0x4600, 0x4600), CT_ERR_INVALID) << "network terminal without an address";
  ASSERT_EQ(CT_init(4, 4), CT_OK);
  EXPECT_EQ(CT_init(4, 4), CT_ERR_INVALID) << "already open";
  // COM port 4 is already held under ctn 4, so a second ctn cannot open it.
  EXPECT_NE(CT_init(40, 4), CT_OK) << "the port is in use";
  std::uint8_t dad = 1, sad = 2, answer[8] = {};
  std::uint16_t lenr = sizeof answer;
  // A null command, a null sad, a null lenr and a command length of 0 are each refused before
  // anything is sent.
  EXPECT_EQ(CT_data(4, &dad, &sad, 5, nullptr, &lenr, answer), CT_ERR_INVALID);
  EXPECT_EQ(CT_data(4, &dad, nullptr, 5, kGetStatus.data(), &lenr, answer), CT_ERR_INVALID);
  EXPECT_EQ(CT_data(4, &dad, &sad, 5, kGetStatus.data(), nullptr, answer), CT_ERR_INVALID);
  EXPECT_EQ(CT_data(4, &dad, &sad, 0, kGetStatus.data(), &lenr, answer), CT_ERR_INVALID);
  EXPECT_EQ(CT_close(4), CT_OK);
  EXPECT_EQ(CT_close(4), CT_ERR_INVALID);
}

// The simulator answers the status command (fourth byte 0x46) with 300 bytes, more than the usual
// 258 capacity, and echoes every other command.
TEST_F(SerialTest, OversizedAnswerIsRefusedWithoutOverflowAndTheLineStaysUsable) {
  Attach(2, [](const std::vector<std::uint8_t>& command) {
    if (command[3] == 0x46) return std::vector<std::uint8_t>(300, 0x41);
    return EchoWithOk(command);
  });
  ASSERT_EQ(CT_init(2, 2), CT_OK);
  auto big = Exchange(2, kGetStatus, 258);
  // A too-small buffer gives CT_ERR_MEMORY with lenr 0, and the guard bytes behind the capacity
  // stay untouched.
  EXPECT_EQ(big.result, CT_ERR_MEMORY);
  EXPECT_EQ(big.lenr, 0);
  EXPECT_TRUE(big.guardIntact);
  // A capacity of exactly the answer's length is enough.
  EXPECT_EQ(Exchange(2, kGetStatus, 300).result, CT_OK);
  const std::vector<std::uint8_t> descriptor{0x20, 0x71, 0x00, 0x01, 0x00};
  // The echo of a different command shows the 300-byte answer was read off the line in full,
  // leaving nothing behind to spoil the next answer.
  EXPECT_EQ(Exchange(2, descriptor).answer, EchoWithOk(descriptor));
  EXPECT_EQ(CT_close(2), CT_OK);
}

TEST_F(SerialTest, SilentOrBrokenAnswersEndInTransmissionError) {
  // Each fault damages the terminal's frame in one way; silence is an empty answer from the
  // handler.
  const ctapi_test::AnswerFault cases[] = {
      {"silent", true, nullptr},
      {"bad check byte", false, [](std::vector<std::uint8_t>& f) { f.back() ^= 0xFF; }},
      {"cut short", false, [](std::vector<std::uint8_t>& f) { f.resize(f.size() - 2); }},
      {"no start byte", false, [](std::vector<std::uint8_t>& f) { f[0] = 0x03; }},
      {"addresses not swapped", false,
       [](std::vector<std::uint8_t>& f) {
         std::swap(f[1], f[2]);  // the check byte is unchanged by the swap
       }},
  };
  auto& server = Attach(1, [this](const std::vector<std::uint8_t>& command) {
    return silent_ ? std::vector<std::uint8_t>{} : EchoWithOk(command);
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    silent_ = c.silent;
    server.SetFrameTamper(c.tamper);
    // Every case opens the line afresh and closes it at the end, so one case's leftovers cannot
    // reach the next.
    ASSERT_EQ(CT_init(1, 1), CT_OK);
    auto got = Exchange(1, kGetStatus);
    EXPECT_EQ(got.result, CT_ERR_TRANS);
    EXPECT_EQ(got.lenr, 0);
    EXPECT_TRUE(got.guardIntact);
    // The terminal answers properly again: the next command gets its own answer.
    silent_ = false;
    server.SetFrameTamper(nullptr);
    EXPECT_EQ(Exchange(1, kGetStatus).answer, EchoWithOk(kGetStatus));
    EXPECT_EQ(CT_close(1), CT_OK);
  }
}


// Two noise bytes go ahead of each answer frame; the library must skip them and still read the
// frame that follows.
TEST_F(SerialTest, NoiseBeforeTheAnswerIsPassedOver) {
  auto& server = Attach(6, EchoWithOk);
  ASSERT_EQ(CT_init(6, 6), CT_OK);
  for (std::uint8_t noise : {std::uint8_t{0x00}, std::uint8_t{0xFF}, std::uint8_t{0x03}}) {
    server.SetFrameTamper([noise](std::vector<std::uint8_t>& f) { f.insert(f.begin(), {noise, noise}); });
    auto got = Exchange(6, kGetStatus);
    EXPECT_EQ(got.result, CT_OK) << int{noise};
    EXPECT_EQ(got.answer, EchoWithOk(kGetStatus)) << int{noise};
  }
  EXPECT_EQ(CT_close(6), CT_OK);
}

// The terminal answers the first command 200 ms after the host gave up on it
// (timeout 300 ms); the next command, on the same connection or after
// CT_close and CT_init, must get its own answer and never that late one.
TEST_F(SerialTest, ALateAnswerNeverReachesTheNextCommand) {
  std::atomic<int> commands{0};
  Attach(8, [&commands](const std::vector<std::uint8_t>& command) {
    // Only the first command waits 500 ms, past the 300 ms deadline; commands is reset each round
    // so each round's first command is late.
    if (commands++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return EchoWithOk(command);
  });
  const std::vector<std::uint8_t> descriptor{0x20, 0x71, 0x00, 0x01, 0x00};
  for (bool reopen : {false, true}) {
    SCOPED_TRACE(reopen ? "after CT_close and CT_init" : "same connection");
    commands = 0;
    ASSERT_EQ(CT_init(8, 8), CT_OK);
    // The first command times out while its answer is still on the way.
    EXPECT_EQ(Exchange(8, kGetStatus).result, CT_ERR_TRANS);
    if (reopen) {
      EXPECT_EQ(CT_close(8), CT_OK);
      ASSERT_EQ(CT_init(8, 8), CT_OK);
    }
    // The descriptor's echo differs from the status echo, so the late answer turning up here would
    // fail the comparison.
    auto next = Exchange(8, descriptor);
    EXPECT_EQ(next.result, CT_OK);
    EXPECT_EQ(next.answer, EchoWithOk(descriptor));
    EXPECT_EQ(CT_close(8), CT_OK);
  }
}

// Bytes a host left on the line (a frame with a bad check byte, one cut
// short, a start byte with a huge length) must not leave the terminal deaf
// to the next good command.
TEST_F(SerialTest, TheTerminalHearsAGoodFrameAfterABrokenOne) {
  auto& server = Attach(9, EchoWithOk);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> junk;
    int pauseMs;  // before the good command
  };
  const Case cases[] = {
      {"bad check byte", {0x02, 0x01, 0x02, 0x00, 0x05, 0x20, 0x13, 0x00, 0x46, 0x00, 0x00}, 0},
      {"cut short", {0x02, 0x01, 0x02, 0x00, 0x05, 0x20, 0x13}, 0},
      {"cut short, then a pause", {0x02, 0x01, 0x02, 0x00, 0x05, 0x20}, 200},
      {"huge length", {0x02, 0x01, 0x02, 0xFF, 0xFF}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written before CT_init, while the library does not yet hold the line exclusively.
    int raw = ::open(server.DevicePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(raw, 0);
    ASSERT_EQ(::write(raw, c.junk.data(), c.junk.size()), static_cast<ssize_t>(c.junk.size()));
    ::close(raw);
    // In the pause case the good command comes 200 ms after the partial frame, not right behind
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
    ASSERT_EQ(CT_init(9, 9), CT_OK);
    auto got = Exchange(9, kGetStatus);
    EXPECT_EQ(got.result, CT_OK);
    EXPECT_EQ(got.answer, EchoWithOk(kGetStatus));
    EXPECT_EQ(CT_close(9), CT_OK);
  }
}
}  // namespace

namespace {

// Link may replace a symlink left in the directory but not a regular file, and destroying the
// directory removes only the links it made.
TEST_F(SerialTest, ComDirectoryReplacesStaleLinksOnlyAndRemovesItsOwn) {
  std::string error;
  const std::string dir = comDir_->Directory();
  ASSERT_EQ(::symlink("/dev/null", (dir + "/COM2").c_str()), 0);  // left by an earlier run
  std::FILE* plain = std::fopen((dir + "/COM8").c_str(), "w");
  ASSERT_NE(plain, nullptr);
  std::fclose(plain);
  EXPECT_TRUE(comDir_->Link(2, "/dev/pts/99", &error)) << error;
  EXPECT_EQ(std::filesystem::read_symlink(dir + "/COM2"), "/dev/pts/99");
  // A regular file already at COM8 makes Link fail instead of replacing it.
  EXPECT_FALSE(comDir_->Link(8, "/dev/pts/98", &error));
  comDir_.reset();
  // symlink_status looks at the link itself, so a dangling link would still count as existing;
  // false means the link is gone.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir + "/COM2")));
  EXPECT_TRUE(std::filesystem::exists(dir + "/COM8")) << "a file it did not make stays";
}

}  // namespace
