/*
 * CtApiConnection ties CT_init and CT_close to one object's lifetime and closes only when the init
 * returned CT_OK. AskDescriptor sends one descriptor command and counts the answer as valid only
 * when the send returned 0, the length fits the buffer and IsValidAnswer accepts it.
 */
#include "ctapi_session.h"

#include "ctapi.h"

namespace pxt {

CtApiConnection::CtApiConnection(std::uint16_t terminalNumber)
    : terminalNumber_(terminalNumber), open_(CT_init(terminalNumber, terminalNumber) == CT_OK) {}

CtApiConnection::~CtApiConnection() {
  if (open_) CT_close(terminalNumber_);
}

DescriptorAnswer AskDescriptor(std::uint16_t terminalNumber, std::uint8_t selector) {
  DescriptorAnswer answer;
  const int result = SendDescriptorCommand(terminalNumber, selector, answer.bytes.data(), &answer.length);
  answer.valid = result == 0 && answer.length <= answer.bytes.size() && IsValidAnswer(answer.bytes.data(), answer.length);
  return answer;
}

}  // namespace pxt
