// One CT-API connection to a terminal and the descriptor command over it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "terminal_commands.h"

namespace pxt {

inline constexpr std::uint8_t kSelectorDeviceDescriptor = 1;
inline constexpr std::uint8_t kSelectorProductString = 2;
inline constexpr std::uint8_t kSelectorSerialNumber = 3;
inline constexpr std::uint8_t kSelectorConfiguration = 4;

// CT_init with the terminal number as ctn and pn; CT_close when it goes.
class CtApiConnection {
 public:
  explicit CtApiConnection(std::uint16_t terminalNumber);
  ~CtApiConnection();
  CtApiConnection(const CtApiConnection&) = delete;
  CtApiConnection& operator=(const CtApiConnection&) = delete;
  bool IsOpen() const { return open_; }

 private:
  std::uint16_t terminalNumber_;
  bool open_;
};

// A descriptor command's answer. Valid: answered, more than the status word,
// 90 00 last, within the answer buffer. data() is the answer without its
// status word, dataLength() 0 when the answer is not valid.
struct DescriptorAnswer {
  std::array<std::uint8_t, kCtApiAnswerCapacity> bytes{};
  std::uint16_t length = 0;
  bool valid = false;

  const std::uint8_t* data() const { return bytes.data(); }
  std::size_t dataLength() const { return valid ? length - 2u : 0u; }
};

DescriptorAnswer AskDescriptor(std::uint16_t terminalNumber, std::uint8_t selector);

}  // namespace pxt
