/*
 * Reads the answer timeout and a COM port's device path from the environment on each call, and
 * treats a variable set to an empty string as unset.
 */
#include "settings.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

#include "platform/comm/serial_port.h"

namespace ctapi {

namespace {

const char* NonEmptyEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return (value != nullptr && value[0] != '\0') ? value : nullptr;
}

}  // namespace

int AnswerTimeoutMs() {
  const char* text = NonEmptyEnvironment("VOXA_CTAPI_TIMEOUT_MS");
  if (text == nullptr) return kDefaultAnswerTimeoutMs;
  int value = 0;
  const char* end = text + std::strlen(text);
  auto [rest, error] = std::from_chars(text, end, value);
  // Only a whole decimal text from 1 to 600000 counts: "250" gives 250, while "250ms", "0", "-5"
  // and "700000" all give 3000.
  if (error != std::errc{} || rest != end || value < 1 || value > kMaxAnswerTimeoutMs) {
    return kDefaultAnswerTimeoutMs;
  }
  return value;
}

std::string ComDevicePath(std::uint16_t port) {
  const std::string portName = "COM" + std::to_string(port);
  if (const char* own = NonEmptyEnvironment(("VOXA_" + portName).c_str())) return own;
  if (const char* dir = NonEmptyEnvironment("VOXA_COM_DIR")) return std::string(dir) + "/" + portName;
  return platform::comm::SystemComPortPath(port);
}

}  // namespace ctapi
