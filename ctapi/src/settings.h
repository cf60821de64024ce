// Settings of the CT-API library, read from the environment when a terminal
// is opened.
#pragma once

#include <cstdint>
#include <string>

namespace ctapi {

inline constexpr int kDefaultAnswerTimeoutMs = 3000;
inline constexpr int kMaxAnswerTimeoutMs = 600000;

// VOXA_CTAPI_TIMEOUT_MS: how long any answer (and a TCP connect) is awaited.
// A missing or unusable value gives the default.
int AnswerTimeoutMs();

// Serial device of COM port n: VOXA_COM<n> when set, else <VOXA_COM_DIR>/COM<n>
// when that is set, else the system's own: on Linux the tty of the terminal
// numbered COMn, else /run/voxa/com/COM<n>; on Windows \\.\COM<n>.
std::string ComDevicePath(std::uint16_t port);

}  // namespace ctapi
