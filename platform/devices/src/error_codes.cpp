#include "platform/devices/error_codes.h"

#include <string>

namespace platform {

namespace {

class SystemErrors final : public std::error_category {
 public:
  const char* name() const noexcept override { return "system"; }
  std::string message(int value) const override { return "system error " + std::to_string(value); }
};

}  // namespace

const std::error_category& SystemErrorCategory() {
  static const SystemErrors category;
  return category;
}

}  // namespace platform
