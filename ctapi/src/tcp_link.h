// A network-attached terminal reached over TCP.
//
// Message, both directions: TYPE (1 byte), LEN (2 bytes, big-endian, count of
// PAYLOAD bytes), PAYLOAD. Types: 0x01 login (user, 0x00, password), 0x02
// login result (one byte, 0x00 accepted), 0x03 command and 0x04 answer (DAD,
// SAD, DATA). TCP checks the bytes, so there is no check byte.
#pragma once

#include <memory>
#include <string>

#include "link.h"

namespace ctapi {

inline constexpr std::uint8_t kTcpLogin = 0x01;
inline constexpr std::uint8_t kTcpLoginResult = 0x02;
inline constexpr std::uint8_t kTcpCommand = 0x03;
inline constexpr std::uint8_t kTcpAnswer = 0x04;

// The names are the terminal's credentials: every copy wipes them when it
// dies, when it is assigned over and when they are moved out of it (a short
// string's characters would otherwise stay behind in the object moved from).
struct TcpParams {
  TcpParams() = default;
  TcpParams(const TcpParams&) = default;
  TcpParams(TcpParams&& other) noexcept;
  TcpParams& operator=(const TcpParams& other);
  TcpParams& operator=(TcpParams&& other) noexcept;
  ~TcpParams() { WipeNames(); }

  std::string address;  // dotted-decimal IPv4
  std::uint16_t port = 0;
  std::string user;
  std::string password;

 private:
  void WipeNames() noexcept;
};

// Connects and logs in with the block's names. No error; CtError::Terminal
// when the terminal refuses the login; CtError::Invalid for an address that is
// not dotted-decimal IPv4 or port 0; CtError::Host when no socket can be had;
// CtError::Transmission or the system error when it cannot be reached or does
// not answer in time.
std::error_code OpenTcpLink(const TcpParams& params, int timeoutMs, std::unique_ptr<Link>& link);

}  // namespace ctapi
