/*
 * Turns the library's failures into std::error_code values and converts error codes to and from
 * the 32-bit numbers exports return. A library code keeps only its low 16 bits in the upgrade
 * category. ExportedCode ORs kUpgradeErrorSpace back in and passes system codes unchanged, and
 * CodeOfExported splits them again by the high 16 bits.
 */
#include "upgrade_errors.h"

#include <cstdio>
#include <string>

#include "platform/devices/error_codes.h"

namespace pxt {
namespace {

class UpgradeErrors final : public std::error_category {
 public:
  const char* name() const noexcept override { return "upgrade"; }
  std::string message(int value) const override {
    char text[32];
    std::snprintf(text, sizeof text, "library error 0x%08X", kUpgradeErrorSpace | static_cast<std::uint32_t>(value));
    return text;
  }
};

}  // namespace

const std::error_category& UpgradeErrorCategory() {
  static const UpgradeErrors category;
  return category;
}

std::error_code make_error_code(UpgradeError error) {
  return {static_cast<int>(error), UpgradeErrorCategory()};
}

std::uint32_t ExportedCode(std::error_code error) {
  if (!error) return 0;
  const auto value = static_cast<std::uint32_t>(error.value());
  return error.category() == UpgradeErrorCategory() ? kUpgradeErrorSpace | value : value;
}

std::error_code CodeOfExported(std::uint32_t number) {
  if (number == 0) return {};
  // Example: 0xDF550005 becomes upgrade code 5.
  if ((number & 0xFFFF0000u) == kUpgradeErrorSpace) {
    return {static_cast<int>(number & 0xFFFFu), UpgradeErrorCategory()};
  }
  return platform::SystemError(number);
}

}  // namespace pxt
