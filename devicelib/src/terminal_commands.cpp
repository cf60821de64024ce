// The CT-API commands: GET STATUS for the manufacturer data and the vendor
// descriptor command. Each reading operation opens and closes the terminal.
#include "terminal_commands.h"

#include <array>
#include <cstring>

#include "ctapi.h"

namespace pxt {

namespace {

constexpr std::uint32_t kTextCapacity = 130;
constexpr std::uint16_t kMaxTextAnswer = kTextCapacity + 1;  // 129 data bytes and the status word

using Answer = std::array<std::uint8_t, kCtApiAnswerCapacity>;

// One short command to the terminal itself from the host, into a zeroed
// answer buffer of the full capacity. answerLength is 0 unless it answered.
int SendShortCommand(std::uint16_t terminalNumber, const std::array<std::uint8_t, 5>& command, std::uint8_t* answer,
                     std::uint16_t* answerLength) {
  std::memset(answer, 0, kCtApiAnswerCapacity);
  std::uint8_t dad = 1;
  std::uint8_t sad = 2;
  std::uint16_t length = kCtApiAnswerCapacity;
  int result = CT_data(terminalNumber, &dad, &sad, static_cast<std::uint16_t>(command.size()), command.data(), &length,
                       answer);
  *answerLength = result == CT_OK ? length : 0;
  return result;
}

int SendGetStatus(std::uint16_t terminalNumber, Answer& answer, std::uint16_t* answerLength) {
  return SendShortCommand(terminalNumber, {0x20, 0x13, 0x00, 0x46, 0x00}, answer.data(), answerLength);
}

bool OpenTerminal(std::uint16_t terminalNumber) { return CT_init(terminalNumber, terminalNumber) == CT_OK; }

// Series character and model digit (data bytes 10 and 11) to the model code.
std::int32_t DeviceTypeFromModel(std::uint8_t series, std::uint8_t model) {
  if (series == '7') return 7000;
  if (series != '5') return 0;
  if (model == '2') return 520;
  if (model == '3') return 530;
  return 500;
}

}  // namespace

int ReadManufacturerData(std::uint16_t terminalNumber, char* text) {
  if (text == nullptr || !OpenTerminal(terminalNumber)) return -1;
  Answer answer;
  std::uint16_t length = 0;
  // The status word is not judged here: any 1 to 129 data bytes are taken.
  bool accepted = SendGetStatus(terminalNumber, answer, &length) == CT_OK && length >= 3 && length <= kMaxTextAnswer;
  if (accepted) {
    std::memcpy(text, answer.data(), length - 2u);
    text[length - 2] = '\0';
  }
  CT_close(terminalNumber);
  return accepted ? 0 : -1;
}

int ReadManufacturerDataAndType(std::uint16_t terminalNumber, std::int32_t* deviceType, char* text) {
  if (text == nullptr || deviceType == nullptr) return -1;
  std::memset(text, 0, kTextCapacity);
  if (!OpenTerminal(terminalNumber)) return -1;
  Answer answer;
  std::uint16_t length = 0;
  bool counted = SendGetStatus(terminalNumber, answer, &length) == CT_OK && length >= 14 &&
                 answer[length - 2] == 0x90 && answer[length - 1] == 0x00;
  if (counted) {
    // Data that would not fit with its NUL leaves the text empty.
    if (length - 2u < kTextCapacity) std::memcpy(text, answer.data(), length - 2u);
    *deviceType = DeviceTypeFromModel(answer[10], answer[11]);
  }
  if (CT_close(terminalNumber) != CT_OK) return -1;
  return counted ? 0 : -1;
}

int SendDescriptorCommand(std::uint16_t terminalNumber, std::uint8_t selector, std::uint8_t* answer,
                          std::uint16_t* answerLength) {
  if (answer == nullptr || answerLength == nullptr) return CT_ERR_INVALID;
  return SendShortCommand(terminalNumber, {0x20, 0x71, 0x00, selector, 0x00}, answer, answerLength);
}

bool IsValidAnswer(const std::uint8_t* answer, std::uint16_t answerLength) {
  return answer != nullptr && answerLength > 2 && answerLength <= kCtApiAnswerCapacity &&
         answer[answerLength - 2] == 0x90 && answer[answerLength - 1] == 0x00;
}

}  // namespace pxt
