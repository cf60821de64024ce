// One open connection to a terminal: sends a command and awaits its answer.
#pragma once

#include <cstdint>
#include <span>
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
  // CT_OK with the answer, CT_ERR_MEMORY when the answer holds more than
  // capacity bytes (it is read and dropped), CT_ERR_TRANS when the terminal
  // stays silent past the deadline, closes the line or sends a broken frame.
  virtual std::int8_t Transmit(std::uint8_t dad, std::uint8_t sad, std::span<const std::uint8_t> command,
                               std::size_t capacity, Answer& answer) = 0;
};

}  // namespace ctapi
