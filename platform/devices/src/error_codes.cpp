/*
 * Gives the system error codes their own std::error_category, whose messages show the number and,
 * for the codes Meaning knows, a short phrase. SystemErrorNumber turns any std::error_code back
 * into a system code number.
 */
#include "platform/devices/error_codes.h"

#include <string>

namespace platform {

namespace {

// What a maintainer reading a trace wants beside the number.
const char* Meaning(int value) {
  switch (value) {
    case ERROR_INVALID_FUNCTION: return "invalid function";
    case ERROR_FILE_NOT_FOUND: return "not found";
    case ERROR_ACCESS_DENIED: return "access denied";
    case ERROR_INVALID_DATA: return "invalid data";
    case ERROR_OUTOFMEMORY: return "out of memory";
    case ERROR_GEN_FAILURE: return "request failed";
    case ERROR_SHARING_VIOLATION: return "in use";
    case ERROR_FILE_EXISTS: return "file exists";
    case ERROR_INVALID_PARAMETER: return "invalid parameter";
    case ERROR_SEM_TIMEOUT: return "no answer";
    case ERROR_INSUFFICIENT_BUFFER: return "buffer too small";
    case ERROR_MORE_DATA: return "more data";
    case ERROR_INVALID_ADDRESS: return "invalid address";
    case ERROR_FILE_INVALID: return "file invalid";
    case ERROR_DEVICE_NOT_CONNECTED: return "device not connected";
    // A code not listed here gets only its number in the message, for example "system error N".
    default: return nullptr;
  }
}

class SystemErrors final : public std::error_category {
 public:
  const char* name() const noexcept override { return "system"; }
  std::string message(int value) const override {
    std::string text = "system error " + std::to_string(value);
    if (const char* meaning = Meaning(value)) text += std::string(" (") + meaning + ")";
    return text;
  }
};

}  // namespace

const std::error_category& SystemErrorCategory() {
  // The process has one instance; categories compare by address, so the check in SystemErrorNumber
  // relies on system errors being made with this object.
  static const SystemErrors category;
  return category;
}

std::uint32_t SystemErrorNumber(std::error_code error) {
  if (!error) return ERROR_SUCCESS;
  // An error from another category, such as std::generic_category, has no system number, so it
  // becomes the generic failure code.
  if (error.category() != SystemErrorCategory()) return ERROR_GEN_FAILURE;
  return static_cast<std::uint32_t>(error.value());
}

}  // namespace platform
