// CTVOX32 against the terminals of a running voxa-sim, as a program of the
// system it was built for sees them: the COM terminal through COM port n (on
// Windows \\.\COMn), the network terminal through CT_set_tcp_parms and
// terminal number 0x4600. Run by with_sim_terminals.sh, which starts the
// simulator and names its terminals in VOXA_TEST_* variables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ctapi.h"

namespace {

constexpr std::uint16_t kNetwork = 0x4600;
const std::vector<std::uint8_t> kGetStatus{0x20, 0x13, 0x00, 0x46, 0x00};
const std::vector<std::uint8_t> kDeviceDescriptor{0x20, 0x71, 0x00, 0x01, 0x00};
const std::vector<std::uint8_t> kSerialDescriptor{0x20, 0x71, 0x00, 0x03, 0x00};

std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

struct Answered {
  int result = 0;
  std::vector<std::uint8_t> answer;
};

Answered Send(std::uint16_t ctn, const std::vector<std::uint8_t>& command, std::uint16_t capacity = 258) {
  std::vector<std::uint8_t> buffer(capacity);
  std::uint8_t dad = 1, sad = 2;
  std::uint16_t lenr = capacity;
  Answered out;
  out.result = CT_data(ctn, &dad, &sad, static_cast<std::uint16_t>(command.size()), command.data(), &lenr,
                       buffer.data());
  if (out.result == CT_OK) {
    EXPECT_EQ(dad, 2) << "the answer goes back to the host";
    EXPECT_EQ(sad, 1) << "from the terminal";
    out.answer.assign(buffer.begin(), buffer.begin() + lenr);
  }
  return out;
}

// The USB string descriptor of a serial number, followed by 90 00.
std::vector<std::uint8_t> SerialAnswer(const std::string& serial) {
  std::vector<std::uint8_t> answer{static_cast<std::uint8_t>(2 + 2 * serial.size()), 0x03};
  for (char c : serial) answer.insert(answer.end(), {static_cast<std::uint8_t>(c), 0x00});
  answer.insert(answer.end(), {0x90, 0x00});
  return answer;
}

std::vector<std::uint8_t> TcpBlock(const std::string& address, const char* user, const char* password) {
  std::vector<std::uint8_t> block(CT_TCP_PARAMS_SIZE, 0);
  block[CT_TCP_PARAMS_OFFSET_CTN + 1] = 0x46;
  std::memcpy(block.data() + CT_TCP_PARAMS_OFFSET_ADDRESS, address.c_str(), address.size());
  block[CT_TCP_PARAMS_OFFSET_PORT] = 9700 & 0xFF;
  block[CT_TCP_PARAMS_OFFSET_PORT + 1] = 9700 >> 8;
  std::memcpy(block.data() + CT_TCP_PARAMS_OFFSET_NAME1, user, std::strlen(user));
  std::memcpy(block.data() + CT_TCP_PARAMS_OFFSET_NAME2, password, std::strlen(password));
  return block;
}

struct SimTerminal {
  const char* what;
  std::uint16_t ctn;
  std::string serial;
};

class SimTerminalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string port = Setting("VOXA_TEST_COM_PORT");
    address_ = Setting("VOXA_TEST_TCP_ADDRESS");
    ASSERT_FALSE(port.empty() || address_.empty()) << "run through with_sim_terminals.sh";
    terminals_ = {{"COM terminal", static_cast<std::uint16_t>(std::stoi(port)), Setting("VOXA_TEST_COM_SERIAL")},
                  {"network terminal", kNetwork, Setting("VOXA_TEST_TCP_SERIAL")}};
    const auto block = TcpBlock(address_, "voxa", "swzski");
    ASSERT_EQ(CT_set_tcp_parms(kNetwork, block.data()), CT_OK);
  }

  std::string address_;
  std::vector<SimTerminal> terminals_;
};

TEST_F(SimTerminalsTest, EachTerminalAnswersItsOwnCommands) {
  for (const SimTerminal& terminal : terminals_) {
    SCOPED_TRACE(terminal.what);
    for (int round = 0; round < 2; ++round) {  // closed, the line or connection can be had again
      ASSERT_EQ(CT_init(terminal.ctn, terminal.ctn), CT_OK);
      EXPECT_EQ(CT_init(terminal.ctn, terminal.ctn), CT_ERR_INVALID) << "already open";
      EXPECT_EQ(Send(terminal.ctn, kSerialDescriptor).answer, SerialAnswer(terminal.serial));
      const Answered status = Send(terminal.ctn, kGetStatus);
      EXPECT_EQ(status.result, CT_OK);
      ASSERT_GE(status.answer.size(), 2u);
      EXPECT_EQ(status.answer[status.answer.size() - 2], 0x90);
      EXPECT_EQ(status.answer.back(), 0x00);
      EXPECT_EQ(Send(terminal.ctn, {0x20, 0x7F, 0x00, 0x00}).answer, (std::vector<std::uint8_t>{0x6D, 0x00}))
          << "a command the terminal does not know";
      EXPECT_EQ(CT_close(terminal.ctn), CT_OK);
    }
  }
}

// An answer larger than the caller's buffer is refused without writing past
// it, and read away: the next command gets its own answer.
TEST_F(SimTerminalsTest, AnAnswerTooLargeForTheBufferLeavesTheLineInStep) {
  for (const SimTerminal& terminal : terminals_) {
    SCOPED_TRACE(terminal.what);
    ASSERT_EQ(CT_init(terminal.ctn, terminal.ctn), CT_OK);
    EXPECT_EQ(Send(terminal.ctn, kDeviceDescriptor, 8).result, CT_ERR_MEMORY);
    EXPECT_EQ(Send(terminal.ctn, kSerialDescriptor).answer, SerialAnswer(terminal.serial));
    EXPECT_EQ(CT_close(terminal.ctn), CT_OK);
  }
}

// A terminal that stays silent ends the exchange at the answer deadline as a
// transmission error (on a COM port the system's read timeout meets it), and
// a command after it gets its own answer: on the same line, or on a new
// connection where the old one lost its place in the stream.
TEST_F(SimTerminalsTest, ASilentTerminalEndsTheExchangeAndTheNextCommandIsAnswered) {
  const std::vector<std::uint8_t> leaveApplication{0x20, 0x51, 0x00, 0x10};  // unanswered, once
  for (const SimTerminal& terminal : terminals_) {
    SCOPED_TRACE(terminal.what);
    ASSERT_EQ(CT_init(terminal.ctn, terminal.ctn), CT_OK);
    EXPECT_EQ(Send(terminal.ctn, leaveApplication, 2).result, CT_ERR_TRANS);
    if (terminal.ctn == kNetwork) {
      EXPECT_EQ(Send(terminal.ctn, kSerialDescriptor).result, CT_ERR_TRANS) << "the connection is out of step";
      EXPECT_EQ(CT_close(terminal.ctn), CT_OK);
      ASSERT_EQ(CT_init(terminal.ctn, terminal.ctn), CT_OK);
    }
    EXPECT_EQ(Send(terminal.ctn, kSerialDescriptor).answer, SerialAnswer(terminal.serial));
    EXPECT_EQ(CT_close(terminal.ctn), CT_OK);
  }
}

TEST_F(SimTerminalsTest, WhatCannotBeReachedIsRefused) {
  EXPECT_NE(CT_init(250, 250), CT_OK) << "a COM port nothing is attached to";
  const auto wrong = TcpBlock(address_, "voxa", "wrong");
  ASSERT_EQ(CT_set_tcp_parms(kNetwork, wrong.data()), CT_OK);
  EXPECT_EQ(CT_init(kNetwork, kNetwork), CT_ERR_CT) << "the terminal refuses other names";
  const auto nobody = TcpBlock("127.255.254.253", "voxa", "swzski");  // nothing listens there
  ASSERT_EQ(CT_set_tcp_parms(kNetwork, nobody.data()), CT_OK);
  EXPECT_EQ(CT_init(kNetwork, kNetwork), CT_ERR_TRANS);
}

}  // namespace
