// A string descriptor as received: bLength may say anything.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "terminal_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size copy, so that any read past the received bytes is caught.
  std::vector<std::uint8_t> descriptor(data, data + size);
  pxt::ParseBcdVersion(descriptor.data(), static_cast<std::uint32_t>(descriptor.size()));
  return 0;
}
