/*
 * Gives the library's failures their own error category and turns any error code into the int8_t
 * an export returns. A CtError value is the CT-API result negated, so CtError::Memory (11) comes
 * back as -11.
 */
#include "ct_errors.h"

#include <string>

namespace ctapi {
namespace {

class CtErrors final : public std::error_category {
 public:
  const char* name() const noexcept override { return "ctapi"; }
  std::string message(int value) const override { return "CT-API result " + std::to_string(-value); }
};

}  // namespace

const std::error_category& CtErrorCategory() {
  static const CtErrors category;
  return category;
}

std::error_code make_error_code(CtError error) { return {static_cast<int>(error), CtErrorCategory()}; }

std::int8_t CtResult(std::error_code error) {
  if (!error) return CT_OK;
  if (error.category() == CtErrorCategory()) return static_cast<std::int8_t>(-error.value());
  return CT_ERR_TRANS;
}

}  // namespace ctapi
