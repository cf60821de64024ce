// The credentials of a network-attached terminal's TCP interface, which go
// into the name fields of the block handed to CT_set_tcp_parms.
#pragma once

#include <cstdint>

namespace pxt {

// VOXA_CTAPI_TCP_USER and VOXA_CTAPI_TCP_PASSWORD; unset or empty gives the
// terminals' factory values.
inline constexpr const char* kDefaultTcpUser = "voxa";
inline constexpr const char* kDefaultTcpPassword = "swzski";
inline constexpr std::uint32_t kTcpNameFieldSize = 21;

// Writes both names, NUL-terminated, into the 70-byte block's two name
// fields. A setting longer than 20 characters does not fit: both fields are
// left empty (the terminal will refuse the login) and the result is false.
bool WriteTcpCredentials(std::uint8_t* block);

}  // namespace pxt
