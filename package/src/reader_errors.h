// The package reader's failures inside the module, and the one place where
// they become the reader's negative 32-bit codes.
#pragma once

#include <cstdint>
#include <system_error>

#include "package/package.h"

enum class ReaderError : int32_t {
  Type = PKG_E_TYPE,
  Read = PKG_E_READ,
  NoMemory = PKG_E_NO_MEMORY,
};

const std::error_category& ReaderErrorCategory();
std::error_code make_error_code(ReaderError error);

// 0 or the reader's code; an error from elsewhere counts as a failed read.
int32_t ReaderCode(std::error_code error);

template <>
struct std::is_error_code_enum<ReaderError> : std::true_type {};
