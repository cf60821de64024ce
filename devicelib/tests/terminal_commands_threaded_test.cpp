// ReadManufacturerData, ReadManufacturerDataAndType and the descriptor
// command end to end: through CTVOX32 and the simulator's transports to a
// terminal that plays its documented GET STATUS answers.
#include <gtest/gtest.h>

#include <mutex>

#include "ctapi_terminal_fixture.h"
#include "terminal_answers.h"
#include "terminal_commands.h"

namespace {

using pxt_test::Attachment;
using pxt_test::CtApiTerminal;

constexpr std::int32_t kNoCode = -12345;

std::vector<std::uint8_t> Bytes(const std::string& data, std::uint8_t sw1, std::uint8_t sw2) {
  std::vector<std::uint8_t> answer(data.begin(), data.end());
  answer.push_back(sw1);
  answer.push_back(sw2);
  return answer;
}

// Data of n bytes whose bytes 10 and 11 are the series and model characters.
std::string ModelData(std::size_t n, char series = '5', char model = '3') {
  std::string data(n, 'm');
  if (n > 11) {
    data[10] = series;
    data[11] = model;
  }
  return data;
}

class TerminalCommandsTest : public ::testing::TestWithParam<Attachment> {
 protected:
  void SetUp() override {
    terminal_ = std::make_unique<CtApiTerminal>(GetParam(), [this](const std::vector<std::uint8_t>& command) {
      std::lock_guard guard(lock_);
      commands_.push_back(command);
      return answer_;
    });
    ASSERT_TRUE(terminal_->Ready());
  }
  // The terminal's thread uses the members below: stop it first.
  void TearDown() override { terminal_.reset(); }

  void Answer(std::vector<std::uint8_t> answer) {
    std::lock_guard guard(lock_);
    answer_ = std::move(answer);
  }
  std::vector<std::vector<std::uint8_t>> Commands() {
    std::lock_guard guard(lock_);
    return commands_;
  }
  std::uint16_t Number() const { return terminal_->TerminalNumber(); }

  std::unique_ptr<CtApiTerminal> terminal_;
  std::mutex lock_;
  std::vector<std::uint8_t> answer_;  // empty: the terminal stays silent
  std::vector<std::vector<std::uint8_t>> commands_;
};

TEST_P(TerminalCommandsTest, ReadManufacturerDataAcceptsOneTo129DataBytesWhateverTheStatus) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> answer;
    int result;
    std::string text;
  };
  const std::string longest(129, 'F');
  const Case cases[] = {
      {"1 byte, error status", Bytes("F", 0x6A, 0x82), 0, "F"},
      {"129 bytes", Bytes(longest, 0x90, 0x00), 0, longest},
      {"130 bytes", Bytes(longest + "F", 0x90, 0x00), -1, "unchanged"},
      {"status word only", Bytes("", 0x90, 0x00), -1, "unchanged"},
      {"one byte only", {0x90}, -1, "unchanged"},
      {"more than the answer buffer", Bytes(std::string(300, 'F'), 0x90, 0x00), -1, "unchanged"},
      {"silent terminal", {}, -1, "unchanged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer(c.answer);
    std::array<char, 131> text{};
    std::strcpy(text.data(), "unchanged");
    text[130] = '#';
    EXPECT_EQ(pxt::ReadManufacturerData(Number(), text.data()), c.result);
    EXPECT_STREQ(text.data(), c.text.c_str());
    EXPECT_EQ(text[130], '#') << "written past 130 bytes";
    // Every call opens and closes the terminal: the next one can open it again.
    EXPECT_EQ(CT_init(Number(), Number()), CT_OK);
    EXPECT_EQ(CT_close(Number()), CT_OK);
  }
  const std::vector<std::uint8_t> getStatus{0x20, 0x13, 0x00, 0x46, 0x00};
  for (const auto& command : Commands()) EXPECT_EQ(command, getStatus);
}

TEST_P(TerminalCommandsTest, ReadManufacturerDataAndTypeCountsOnlyTwelveOrMoreBytesWithNineZeroZero) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> answer;
    int result;
    std::int32_t code;
    std::string text;
  };
  const Case cases[] = {
      {"12 bytes (lenr 14)", Bytes(ModelData(12), 0x90, 0x00), 0, 530, ModelData(12)},
      {"11 bytes (lenr 13)", Bytes(ModelData(11), 0x90, 0x00), -1, kNoCode, ""},
      {"error status", Bytes(ModelData(40), 0x6A, 0x82), -1, kNoCode, ""},
      {"mobile 520", Bytes(ModelData(40, '5', '2'), 0x90, 0x00), 0, 520, ModelData(40, '5', '2')},
      {"mobile, other model", Bytes(ModelData(40, '5', 'x'), 0x90, 0x00), 0, 500, ModelData(40, '5', 'x')},
      {"stationary", Bytes(ModelData(40, '7', '0'), 0x90, 0x00), 0, 7000, ModelData(40, '7', '0')},
      {"unknown series", Bytes(ModelData(40, 'Q', '3'), 0x90, 0x00), 0, 0, ModelData(40, 'Q', '3')},
      {"129 bytes are copied", Bytes(ModelData(129), 0x90, 0x00), 0, 530, ModelData(129)},
      {"130 bytes count but are not copied", Bytes(ModelData(130), 0x90, 0x00), 0, 530, ""},
      {"256 bytes fill the answer buffer", Bytes(ModelData(256), 0x90, 0x00), 0, 530, ""},
      {"more than the answer buffer", Bytes(ModelData(257), 0x90, 0x00), -1, kNoCode, ""},
      {"silent terminal", {}, -1, kNoCode, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answer(c.answer);
    std::array<char, 131> text{};
    text.fill('#');
    std::int32_t code = kNoCode;
    EXPECT_EQ(pxt::ReadManufacturerDataAndType(Number(), &code, text.data()), c.result);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(std::string(text.data()), c.text) << "the first 130 bytes are zeroed first";
    EXPECT_EQ(text[130], '#') << "written past 130 bytes";
  }
}

TEST_P(TerminalCommandsTest, DescriptorCommandAsksForTheSelector) {
  std::vector<std::uint8_t> descriptor{18, 0x01, 0x10, 0x01};
  descriptor.resize(18);
  Answer(Bytes(std::string(descriptor.begin(), descriptor.end()), 0x90, 0x00));
  ASSERT_EQ(CT_init(Number(), Number()), CT_OK);
  std::array<std::uint8_t, pxt::kCtApiAnswerCapacity> answer{};
  answer.fill(0xEE);
  std::uint16_t length = 0;
  EXPECT_EQ(pxt::SendDescriptorCommand(Number(), 1, answer.data(), &length), CT_OK);
  EXPECT_EQ(length, 20);
  EXPECT_TRUE(pxt::IsValidAnswer(answer.data(), length));
  EXPECT_TRUE(std::equal(descriptor.begin(), descriptor.end(), answer.begin()));
  EXPECT_EQ(answer[20], 0) << "the rest of the buffer is zeroed";

  Answer({});  // silent: the call ends with an error and no answer
  EXPECT_NE(pxt::SendDescriptorCommand(Number(), 3, answer.data(), &length), CT_OK);
  EXPECT_EQ(length, 0);
  EXPECT_FALSE(pxt::IsValidAnswer(answer.data(), length));
  EXPECT_EQ(CT_close(Number()), CT_OK);
  auto commands = Commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0], (std::vector<std::uint8_t>{0x20, 0x71, 0x00, 0x01, 0x00}));
  EXPECT_EQ(commands[1], (std::vector<std::uint8_t>{0x20, 0x71, 0x00, 0x03, 0x00}));
}

TEST_P(TerminalCommandsTest, UnreachableTerminalFailsWithoutTouchingTheCode) {
  terminal_.reset();  // the terminal is gone
  ::setenv("VOXA_COM_DIR", "/nonexistent/voxa-com", 1);
  std::array<char, 130> text{};
  std::int32_t code = kNoCode;
  std::uint16_t gone = GetParam() == Attachment::ComPort ? CtApiTerminal::kComPort : CtApiTerminal::kNetwork;
  EXPECT_EQ(pxt::ReadManufacturerData(gone, text.data()), -1);
  EXPECT_EQ(pxt::ReadManufacturerDataAndType(gone, &code, text.data()), -1);
  EXPECT_EQ(code, kNoCode);
  EXPECT_EQ(pxt::ReadManufacturerData(gone, nullptr), -1);
  ::unsetenv("VOXA_COM_DIR");
}

INSTANTIATE_TEST_SUITE_P(Attachments, TerminalCommandsTest,
                         ::testing::Values(Attachment::ComPort, Attachment::Network),
                         [](const auto& param) { return std::string(pxt_test::AttachmentName(param.param)); });

}  // namespace
