// Test helper: one CT_data call with the addresses the device library uses,
// into a buffer with guard bytes behind the capacity the call is given.
#pragma once

#include <cstdint>
#include <vector>

#include "ctapi.h"
#include "sim/transport/command_handler.h"

namespace ctapi_test {

inline constexpr std::uint8_t kGuard = 0xA5;
inline constexpr std::size_t kGuardBytes = 64;

struct Exchanged {
  int result = 0;
  std::uint16_t lenr = 0;
  std::uint8_t dad = 0;
  std::uint8_t sad = 0;
  std::vector<std::uint8_t> answer;  // the first lenr bytes
  bool guardIntact = true;           // nothing written past the capacity
};

inline Exchanged Exchange(std::uint16_t ctn, const std::vector<std::uint8_t>& command, std::uint16_t capacity = 258) {
  std::vector<std::uint8_t> buffer(capacity + kGuardBytes, kGuard);
  Exchanged out;
  out.dad = 1;
  out.sad = 2;
  out.lenr = capacity;
  out.result = CT_data(ctn, &out.dad, &out.sad, static_cast<std::uint16_t>(command.size()), command.data(), &out.lenr,
                       buffer.data());
  for (std::size_t i = capacity; i < buffer.size(); ++i) out.guardIntact = out.guardIntact && buffer[i] == kGuard;
  if (out.lenr <= capacity) out.answer.assign(buffer.begin(), buffer.begin() + out.lenr);
  return out;
}

// An answer made of the command itself and 90 00, so a test sees which
// command the terminal got.
inline std::vector<std::uint8_t> EchoWithOk(const std::vector<std::uint8_t>& command) {
  std::vector<std::uint8_t> answer = command;
  answer.push_back(0x90);
  answer.push_back(0x00);
  return answer;
}

// How a terminal fails to answer properly: not at all, or with a frame the
// tamper damages.
struct AnswerFault {
  const char* name;
  bool silent;
  sim::transport::FrameTamper tamper;
};

}  // namespace ctapi_test
