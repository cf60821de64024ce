// The library's own failures as error codes, and the one place where an error
// code becomes the signed 8-bit result an export returns. Inside the library a
// failure is a std::error_code of CtErrorCategory() or of the system error
// category (a line or connection that failed).
#pragma once

#include <cstdint>
#include <system_error>

#include "ctapi.h"

namespace ctapi {

// Values are the CT-API results negated, so that the category keeps them as they are.
enum class CtError : std::uint8_t {
  Invalid = -CT_ERR_INVALID,   // bad arguments, a terminal not open or already open
  Terminal = -CT_ERR_CT,       // the terminal refused (a login with the wrong names)
  Transmission = -CT_ERR_TRANS,  // silent, closed or broken answers
  Memory = -CT_ERR_MEMORY,     // an answer larger than the caller's buffer
  Host = -CT_ERR_HOST,         // the host lacks a resource (no socket)
};

const std::error_category& CtErrorCategory();
std::error_code make_error_code(CtError error);

// CT_OK for no error, the library's own result, or CT_ERR_TRANS for a system
// error: the line or the connection to the terminal failed.
std::int8_t CtResult(std::error_code error);

}  // namespace ctapi

template <>
struct std::is_error_code_enum<ctapi::CtError> : std::true_type {};
