// The system error codes the product reports, by their Windows numbers, and
// the one place where an errno becomes one of them. Every module names them
// from here. Inside a module a system error travels as a std::error_code of
// SystemErrorCategory(); its value is the number, unchanged.
#pragma once

#include <cstdint>

#include "platform/devices/system_error.h"

namespace platform {

inline constexpr std::uint32_t ERROR_SUCCESS = 0;
inline constexpr std::uint32_t ERROR_INVALID_FUNCTION = 1;
inline constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t ERROR_INVALID_DATA = 13;
inline constexpr std::uint32_t ERROR_OUTOFMEMORY = 14;
inline constexpr std::uint32_t ERROR_GEN_FAILURE = 31;  // an errno with no closer match
inline constexpr std::uint32_t ERROR_SHARING_VIOLATION = 32;
inline constexpr std::uint32_t ERROR_FILE_EXISTS = 80;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_SEM_TIMEOUT = 121;  // a device that never answered
inline constexpr std::uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr std::uint32_t ERROR_MORE_DATA = 234;  // a value longer than the reader's buffer
inline constexpr std::uint32_t ERROR_INVALID_ADDRESS = 487;
inline constexpr std::uint32_t ERROR_FILE_INVALID = 1006;
inline constexpr std::uint32_t ERROR_DEVICE_NOT_CONNECTED = 1167;

// 0 for 0; ERROR_GEN_FAILURE for an errno without a closer code. Linux only:
// Windows calls report the codes themselves.
std::uint32_t ErrorFromErrno(int errnoValue);

}  // namespace platform
