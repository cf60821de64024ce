// ReadManufacturerData, ReadManufacturerDataAndType and the descriptor
// command end to end: through CTVOX32 and the simulator's transports to the
// simulator's terminal model, over a COM port and over TCP.
#include <gtest/gtest.h>

#include <functional>

#include "ctapi_terminal_fixture.h"
#include "sim/virtual_bus.h"
#include "terminal_answers.h"
#include "terminal_commands.h"

namespace {

using pxt_test::Attachment;
using pxt_test::CtApiTerminal;

// Seeds the device code before each call, so a failing case can check that the code was not
// written.
constexpr std::int32_t kNoCode = -12345;
constexpr const char* kName = "unit";

// Changes an answer of the model where it has no setting for the case: a
// status word other than 90 00, or no data at all.
using AnswerEdit = std::function<void(std::vector<std::uint8_t>&)>;

// Replaces the last two bytes, the status word, with 6A 82 and keeps the data bytes.
void ErrorStatus(std::vector<std::uint8_t>& answer) {
  answer[answer.size() - 2] = 0x6A;
  answer[answer.size() - 1] = 0x82;
}
// Drops every data byte and leaves only the two status bytes.
void StatusWordOnly(std::vector<std::uint8_t>& answer) { answer.erase(answer.begin(), answer.end() - 2); }

// Empty manufacturer data makes the model generate its own from these versions and build, which
// later tests read back as firmware 0x030501 and number 2207.
sim::TerminalConfig Config(Attachment attachment, std::string manufacturerData = {}) {
  sim::TerminalConfig config;
  config.name = kName;
  config.serial = "0123456789ABCDEF";
  config.attach = attachment == Attachment::ComPort ? sim::AttachKind::Com : sim::AttachKind::Network;
  config.comPort = CtApiTerminal::kComPort;
  config.firmware = *sim::Version::Parse("3.5.1");
  config.loader = *sim::Version::Parse("1.0.4");
  config.build = 2207;
  config.manufacturerData.assign(manufacturerData.begin(), manufacturerData.end());
  return config;
}

// The terminal model behind CTVOX32. Members go in reverse: the transport
// stops serving before the model goes.
class ModelOverCtApi {
 public:
  // The transport's handler forwards each CT-API command to the model and, if an edit is set,
  // rewrites the answer. bus_ and edit_ are declared before transport_, so they are built before
  // the handler can run and destroyed after it.
  ModelOverCtApi(Attachment attachment, sim::TerminalConfig config, AnswerEdit edit = nullptr,
                 bool unplugged = false)
      : bus_(sim::Scenario{{std::move(config)}}),
        edit_(std::move(edit)),
        transport_(attachment, [this](const std::vector<std::uint8_t>& command) {
          std::vector<std::uint8_t> answer = bus_.CtApiCommand(kName, command);
          // An empty answer, as from an unplugged terminal, is passed on unedited, since both
          // edits index its last two bytes.
          if (edit_ && !answer.empty()) edit_(answer);
          return answer;
        }) {
    if (unplugged) bus_.Unplug(kName);  // a terminal that is gone stays silent
  }

  bool Ready() const { return transport_.Ready(); }
  std::uint16_t Number() const { return transport_.TerminalNumber(); }
  sim::VirtualBus& Bus() { return bus_; }
  // Returns the command texts the model recorded, in order, so a test can check what the library
  // sent.
  std::vector<std::string> Requests() const {
    std::vector<std::string> texts;
    bus_.Inspect(kName, [&texts](const sim::Terminal& terminal) {
      for (const auto& record : terminal.Requests()) texts.push_back(record.text);
    });
    return texts;
  }
  // Reads the model's current manufacturer data, which the "=" rows compare against.
  std::string ManufacturerData() const {
    std::string text;
    bus_.Inspect(kName, [&text](const sim::Terminal& terminal) {
      auto data = terminal.ManufacturerData();
      text.assign(data.begin(), data.end());
    });
    return text;
  }

 private:
  sim::VirtualBus bus_;
  AnswerEdit edit_;
  CtApiTerminal transport_;
};

// Data of n bytes whose bytes 10 and 11 are the series and model characters.
std::string ModelData(std::size_t n, char series = '5', char model = '3') {
  // For n of 11 or less the series and model bytes are not set, and the data is all 'm'.
  std::string data(n, 'm');
  if (n > 11) {
    data[10] = series;
    data[11] = model;
  }
  return data;
}

struct ReadCase {
  const char* name;
  std::string data;  // the model's manufacturer data; empty: generated from its versions
  AnswerEdit edit;
  bool unplugged;
  int result;
  std::int32_t code;     // ReadManufacturerDataAndType only
  std::string text;      // expected text; "=" for the model's own data
};

// Each test runs once with the terminal on a COM port and once on the network.
class TerminalCommandsTest : public ::testing::TestWithParam<Attachment> {};

TEST_P(TerminalCommandsTest, ReadManufacturerDataAcceptsOneTo129DataBytesWhateverTheStatus) {
  const std::string longest(129, 'F');
  // Only the data byte count, 1 to 129, decides success: one byte with an error status still
  // returns 0. Every failure leaves the caller's text reading "unchanged".
  const ReadCase cases[] = {
      {"1 byte, error status", "F", ErrorStatus, false, 0, 0, "F"},
      {"129 bytes", longest, nullptr, false, 0, 0, longest},
      {"generated data", "", nullptr, false, 0, 0, "="},
      {"130 bytes", longest + "F", nullptr, false, -1, 0, "unchanged"},
      {"status word only", "F", StatusWordOnly, false, -1, 0, "unchanged"},
      {"more than the answer buffer", std::string(300, 'F'), nullptr, false, -1, 0, "unchanged"},
      {"unplugged: silent", "F", nullptr, true, -1, 0, "unchanged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelOverCtApi terminal(GetParam(), Config(GetParam(), c.data), c.edit, c.unplugged);
    ASSERT_TRUE(terminal.Ready());
    // Holds 131 bytes: the 130 the call may write, plus a sentinel at index 130 that must survive.
    std::array<char, 131> text{};
    std::strcpy(text.data(), "unchanged");
    text[130] = '#';
    EXPECT_EQ(pxt::ReadManufacturerData(terminal.Number(), text.data()), c.result);
    EXPECT_EQ(std::string(text.data()), c.text == "=" ? terminal.ManufacturerData() : c.text);
    EXPECT_EQ(text[130], '#') << "written past 130 bytes";
    // The call closed the terminal again: it can be opened anew.
    EXPECT_EQ(CT_init(terminal.Number(), terminal.Number()), CT_OK);
    EXPECT_EQ(CT_close(terminal.Number()), CT_OK);
    if (!c.unplugged) {
      // Exactly one command reaches the model per call, so the library neither retries nor sends
      // anything before it.
      EXPECT_EQ(terminal.Requests(), (std::vector<std::string>{"CTAPI 20 13 00 46 00"}));
    }
  }
}

TEST_P(TerminalCommandsTest, ReadManufacturerDataAndTypeCountsOnlyTwelveOrMoreBytesWithNineZeroZero) {
  // Success needs at least 12 data bytes and 90 00, so lenr is 12 + 2 = 14, and bytes 10 and 11
  // give the code. '5','3' give 530, '5','2' give 520, a non-digit model gives 500, series '7'
  // gives 7000, and an unknown series gives 0. The text is copied only up to 129 bytes. 130 to 256
  // bytes still give a code but leave the text empty, and 257 exceeds the answer buffer and fails.
  const ReadCase cases[] = {
      {"12 bytes (lenr 14)", ModelData(12), nullptr, false, 0, 530, ModelData(12)},
      {"11 bytes (lenr 13)", ModelData(11), nullptr, false, -1, kNoCode, ""},
      {"error status", ModelData(40), ErrorStatus, false, -1, kNoCode, ""},
      {"mobile 520", ModelData(40, '5', '2'), nullptr, false, 0, 520, ModelData(40, '5', '2')},
      {"mobile, other model", ModelData(40, '5', 'x'), nullptr, false, 0, 500, ModelData(40, '5', 'x')},
      {"stationary", ModelData(40, '7', '0'), nullptr, false, 0, 7000, ModelData(40, '7', '0')},
      {"unknown series", ModelData(40, 'Q', '3'), nullptr, false, 0, 0, ModelData(40, 'Q', '3')},
      {"129 bytes are copied", ModelData(129), nullptr, false, 0, 530, ModelData(129)},
      {"130 bytes count but are not copied", ModelData(130), nullptr, false, 0, 530, ""},
      {"256 bytes fill the answer buffer", ModelData(256), nullptr, false, 0, 530, ""},
      {"more than the answer buffer", ModelData(257), nullptr, false, -1, kNoCode, ""},
      {"unplugged: silent", ModelData(40), nullptr, true, -1, kNoCode, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelOverCtApi terminal(GetParam(), Config(GetParam(), c.data), c.edit, c.unplugged);
    ASSERT_TRUE(terminal.Ready());
    std::array<char, 131> text{};
    // Filled with '#' so the test can see that the call zeroes the first 130 bytes and leaves byte
    // 130 alone.
    text.fill('#');
    std::int32_t code = kNoCode;
    EXPECT_EQ(pxt::ReadManufacturerDataAndType(terminal.Number(), &code, text.data()), c.result);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(std::string(text.data()), c.text) << "the first 130 bytes are zeroed first";
    EXPECT_EQ(text[130], '#') << "written past 130 bytes";
  }
}

TEST_P(TerminalCommandsTest, ModelsOwnManufacturerDataGivesItsVersionsAndCode) {
  struct Case {
    unsigned model;
    const char* brand;
    std::int32_t readCode;   // from ReadManufacturerDataAndType
    std::int32_t parseCode;  // from ParseManufacturerData
    std::uint32_t loader;
  };
  // With brand "DEZRV" the two functions disagree: ReadManufacturerDataAndType still gives 530,
  // while ParseManufacturerData gives 531. Model 7000 has no loader triple, so its loader parses
  // as 0.
  const Case cases[] = {
      {530, "NOVTM", 530, 530, 0x010004},
      {530, "DEZRV", 530, 531, 0x010004},
      {520, "NOVTM", 520, 520, 0x010004},
      {7000, "NOVTM", 7000, 7000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.model) + " " + c.brand);
    sim::TerminalConfig config = Config(GetParam());
    config.model = c.model;
    config.brand = c.brand;
    ModelOverCtApi terminal(GetParam(), config);
    ASSERT_TRUE(terminal.Ready());
    std::array<char, 130> text{};
    std::int32_t code = kNoCode;
    ASSERT_EQ(pxt::ReadManufacturerDataAndType(terminal.Number(), &code, text.data()), 0);
    EXPECT_EQ(code, c.readCode);
    std::uint32_t firmware = 0, loader = 0, number = 0;
    // The text read from the terminal is fed straight to the parser, and code is reused as its
    // type output.
    ASSERT_EQ(pxt::ParseManufacturerData(text.data(), &firmware, &loader, &number, &code), 0);
    EXPECT_EQ(firmware, 0x030501u);
    EXPECT_EQ(loader, c.loader);
    EXPECT_EQ(number, 2207u);
    EXPECT_EQ(code, c.parseCode);
  }
}

TEST_P(TerminalCommandsTest, DescriptorCommandAsksForTheSelector) {
  ModelOverCtApi terminal(GetParam(), Config(GetParam()));
  ASSERT_TRUE(terminal.Ready());
  const std::uint16_t number = terminal.Number();
  ASSERT_EQ(CT_init(number, number), CT_OK);
  std::array<std::uint8_t, pxt::kCtApiAnswerCapacity> answer{};
  answer.fill(0xEE);
  std::uint16_t length = 0;
  // Selector 1 asks for the device descriptor: 18 bytes with bLength 18 and type 1, plus the
  // status word, 20 bytes in all.
  EXPECT_EQ(pxt::SendDescriptorCommand(number, 1, answer.data(), &length), CT_OK);
  EXPECT_EQ(length, 20) << "device descriptor and status word";
  EXPECT_TRUE(pxt::IsValidAnswer(answer.data(), length));
  EXPECT_EQ(answer[0], 18);
  EXPECT_EQ(answer[1], 0x01);
  // Index 20 is the first byte past the answer. The buffer was filled with 0xEE, so a 0 there
  // shows that the call cleared it.
  EXPECT_EQ(answer[20], 0) << "the rest of the buffer is zeroed";

  EXPECT_EQ(pxt::SendDescriptorCommand(number, 3, answer.data(), &length), CT_OK);
  // Selector 3 returns the 16-character serial as UTF-16LE, 2 + 32 bytes, plus the status word.
  EXPECT_EQ(length, 2 + 2 * 16 + 2) << "serial number string and status word";
  EXPECT_TRUE(pxt::IsValidAnswer(answer.data(), length));

  terminal.Bus().Unplug(kName);  // silent: the call ends with an error and no answer
  // After the unplug no answer comes back, length is reset to 0, and the buffer holds no valid
  // answer.
  EXPECT_NE(pxt::SendDescriptorCommand(number, 2, answer.data(), &length), CT_OK);
  EXPECT_EQ(length, 0);
  EXPECT_FALSE(pxt::IsValidAnswer(answer.data(), length));
  EXPECT_EQ(CT_close(number), CT_OK);
  // Only the two answered commands are recorded; the unplugged terminal records nothing.
  EXPECT_EQ(terminal.Requests(), (std::vector<std::string>{"CTAPI 20 71 00 01 00", "CTAPI 20 71 00 03 00"}));
}

TEST_P(TerminalCommandsTest, UnreachableTerminalFailsWithoutTouchingTheCode) {
  std::uint16_t gone;
  {
    ModelOverCtApi terminal(GetParam(), Config(GetParam()));
    ASSERT_TRUE(terminal.Ready());
    // The number outlives its model and transport, which are destroyed when this block ends.
    gone = terminal.Number();
  }
  ::setenv("VOXA_COM_DIR", "/nonexistent/voxa-com", 1);
  std::array<char, 130> text{};
  std::int32_t code = kNoCode;
  // The terminal is gone and VOXA_COM_DIR names a directory that does not exist, so each read
  // fails with -1.
  EXPECT_EQ(pxt::ReadManufacturerData(gone, text.data()), -1);
  EXPECT_EQ(pxt::ReadManufacturerDataAndType(gone, &code, text.data()), -1);
  // The failing call leaves the code at its seed value.
  EXPECT_EQ(code, kNoCode);
  EXPECT_EQ(pxt::ReadManufacturerData(gone, nullptr), -1);
  ::unsetenv("VOXA_COM_DIR");
}

// Names each instance after its attachment rather than its index.
INSTANTIATE_TEST_SUITE_P(Attachments, TerminalCommandsTest,
                         ::testing::Values(Attachment::ComPort, Attachment::Network),
                         [](const auto& param) { return std::string(pxt_test::AttachmentName(param.param)); });

}  // namespace
