// DFU 1.1's suffix CRC computed bit by bit, independent of the table the
// library uses: CRC-32 (reflected, 0xEDB88320) from 0xFFFFFFFF, not inverted
// at the end, over the first length bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pxt::test {

inline std::uint32_t ReferenceCrc(const std::vector<std::uint8_t>& bytes, std::size_t length) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1u) != 0 ? 0xEDB88320u : 0u);
  }
  return crc;
}

}  // namespace pxt::test
