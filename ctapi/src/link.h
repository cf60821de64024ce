// One open connection to a terminal: sends a command and awaits its answer.
#pragma once

#include <cstdint>
#include <span>
#include <system_error>
#include <vector>

namespace ctapi {

struct Answer {
  std::uint8_t dad = 0;
  std::uint8_t sad = 0;
  std::vector<std::uint8_t> data;  // answer data followed by SW1 SW2
};

class Link {
 public:
  virtual ~Link() = default;
  // No error with the answer; CtError::Memory when the answer holds more than
  // capacity bytes (it is read and dropped); CtError::Transmission when the
  // terminal sends a broken frame; the system error when it stays silent past
  // the deadline (a timeout), closes the line or the line fails.
  virtual std::error_code Transmit(std::uint8_t dad, std::uint8_t sad, std::span<const std::uint8_t> command,
                               std::size_t capacity, Answer& answer) = 0;
};

}  // namespace ctapi
