/*
 * Fills the user and password name fields of a CT-API TCP parameter block from environment
 * settings, falling back to built-in defaults.
 */
#include "tcp_credentials.h"

#include <cstdlib>
#include <cstring>

#include "ctapi.h"

namespace pxt {

namespace {

// An unset variable and an empty one both give the fallback, so a setting cannot make a name
// empty.
const char* Setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return (value != nullptr && value[0] != '\0') ? value : fallback;
}

}  // namespace

bool WriteTcpCredentials(std::uint8_t* block) {
  if (block == nullptr) return false;
  std::uint8_t* userField = block + CT_TCP_PARAMS_OFFSET_NAME1;
  std::uint8_t* passwordField = block + CT_TCP_PARAMS_OFFSET_NAME2;
  // Both fields are zeroed before any check, so a refused setting leaves them empty and an
  // accepted one is NUL-terminated without writing the terminator.
  std::memset(userField, 0, kTcpNameFieldSize);
  std::memset(passwordField, 0, kTcpNameFieldSize);
  const char* user = Setting("VOXA_CTAPI_TCP_USER", kDefaultTcpUser);
  const char* password = Setting("VOXA_CTAPI_TCP_PASSWORD", kDefaultTcpPassword);
  std::size_t userLength = std::strlen(user);
  std::size_t passwordLength = std::strlen(password);
  // A length of 21 or more would leave no zero byte in the field; a 20-character user fits, with
  // its NUL at offset 20.
  if (userLength >= kTcpNameFieldSize || passwordLength >= kTcpNameFieldSize) return false;
  std::memcpy(userField, user, userLength);
  std::memcpy(passwordField, password, passwordLength);
  return true;
}

}  // namespace pxt
