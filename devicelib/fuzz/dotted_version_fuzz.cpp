// A product text and a prefix: the input up to its first NUL is the prefix,
// the rest the text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "terminal_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t split = input.find('\0');
  std::string prefix = split == std::string::npos ? "V." : input.substr(0, split);
  std::string text = split == std::string::npos ? input : input.substr(split + 1);
  std::uint32_t value = 0, threePart = 0;
  pxt::ParseDottedVersion(text.c_str(), prefix.c_str(), &value, &threePart);
  return 0;
}
