// Manufacturer data as a terminal may send it: any bytes, as the NUL-terminated
// text of at most 129 characters in a 130-byte buffer that the reader stores.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "terminal_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::array<char, 130> text{};
  std::memcpy(text.data(), data, std::min(size, text.size() - 1));
  std::uint32_t firmware = 0, loader = 0, number = 0;
  std::int32_t deviceType = 0;
  pxt::ParseManufacturerData(text.data(), &firmware, &loader, &number, &deviceType);
  return 0;
}
