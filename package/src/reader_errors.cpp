/*
 * Gives the reader's error codes a std::error_category with fixed texts, and turns error codes
 * back into the reader's negative codes.
 */
#include "reader_errors.h"

#include <string>

namespace {

class ReaderErrors final : public std::error_category {
 public:
  const char* name() const noexcept override { return "package reader"; }
  std::string message(int value) const override {
    switch (value) {
      case PKG_E_TYPE: return "entry of no known type";
      case PKG_E_READ: return "package cannot be read";
      case PKG_E_NO_MEMORY: return "not enough memory for the package";
      default: return "package reader error " + std::to_string(value);
    }
  }
};

}  // namespace

const std::error_category& ReaderErrorCategory() {
  // One instance for the whole program, since error categories compare by address and ReaderCode's
  // category test depends on that.
  static const ReaderErrors category;
  return category;
}

std::error_code make_error_code(ReaderError error) { return {static_cast<int>(error), ReaderErrorCategory()}; }

int32_t ReaderCode(std::error_code error) {
  if (!error) return 0;
  return error.category() == ReaderErrorCategory() ? error.value() : PKG_E_READ;
}
