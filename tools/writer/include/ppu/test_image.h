// Firmware images for tests and demonstrations: a PPU header of kind 1 or 2,
// or the older layout, and a DFU suffix with a correct CRC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ppu {

using Bytes = std::vector<unsigned char>;  // as package_writer.h names it

enum class ImageLayout { PpuKind1, PpuKind2, Older0, Older1 };

struct ImageSpec {
  ImageLayout layout = ImageLayout::PpuKind1;
  std::optional<uint32_t> headerWord;  // overrides the layout's header word
  uint32_t firmwareVersion = 0;        // dotted for a PPU header, BCD word for the older layout
  uint32_t loaderVersion = 0;
  uint32_t buildNumber = 0;
  std::vector<uint32_t> values;  // PPU header value list, at most 8
  std::u16string name;           // older layout, at most 16 units
  std::size_t bodySize = 1024;   // bytes before the suffix
  bool withSuffix = true;
  uint16_t bcdDevice = 0x0319;
  uint16_t productId = 0x1300;
  uint16_t vendorId = 0x0780;
};

Bytes MakeTestImage(const ImageSpec& params);

// The DFU suffix's CRC-32: reflected 0xEDB88320, from 0xFFFFFFFF, no final inversion.
uint32_t DfuCrc32(const unsigned char* data, std::size_t size, uint32_t crc = 0xFFFFFFFFu);
void AppendDfuSuffix(Bytes* image, uint16_t bcdDevice, uint16_t productId, uint16_t vendorId);

uint32_t DottedVersion(unsigned major, unsigned minor, unsigned patch);

}  // namespace ppu
