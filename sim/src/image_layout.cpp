/*
 * Reads firmware and loader versions out of a firmware image. It also builds a deterministic image
 * whose header fields ReadImageVersions reads back as the configured versions. The first
 * little-endian word picks the layout. If its byte 2 equals 1, the image has a PPU header with
 * 32-bit dotted versions. Otherwise bits 4 to 7 select one of two offsets holding 16-bit BCD
 * words.
 */
#include "image_layout.h"

#include <cstddef>

namespace sim {
namespace {

constexpr std::size_t kImageSize = 4000;  // not a multiple of any usual transfer size

// Little-endian, with no bounds check, so callers compare the image size with the furthest byte
// they read.
std::uint32_t Read32(const std::vector<std::uint8_t>& data, std::size_t offset) {
  return static_cast<std::uint32_t>(data[offset]) | static_cast<std::uint32_t>(data[offset + 1]) << 8 |
         static_cast<std::uint32_t>(data[offset + 2]) << 16 | static_cast<std::uint32_t>(data[offset + 3]) << 24;
}

std::uint16_t Read16(const std::vector<std::uint8_t>& data, std::size_t offset) {
  return static_cast<std::uint16_t>(data[offset] | data[offset + 1] << 8);
}

void Write32(std::vector<std::uint8_t>& data, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) data[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

void Write16(std::vector<std::uint8_t>& data, std::size_t offset, std::uint16_t value) {
  data[offset] = static_cast<std::uint8_t>(value);
  data[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint32_t DottedValue(const Version& v) {
  // Packs one version part per byte from bit 16 down: 3.5.1 gives 0x030501.
  return static_cast<std::uint32_t>(v.major) << 16 | static_cast<std::uint32_t>(v.minor) << 8 | v.patch;
}

}  // namespace

std::optional<ImageVersions> ReadImageVersions(const std::vector<std::uint8_t>& image) {
  if (image.size() < 4) return std::nullopt;
  const std::uint32_t word = Read32(image, 0);
  ImageVersions out;
  if (((word >> 16) & 0xFF) == 1) {
    const unsigned kind = (word >> 8) & 0x0F;
    if (kind != 1 && kind != 2) return std::nullopt;
    // The build word at base + 40 is the furthest field read, hence the base + 44 size check. A
    // kind-1 header needs at least 392 bytes.
    const std::size_t base = kind == 1 ? 348 : 604;
    if (image.size() < base + 44) return std::nullopt;
    const std::uint32_t loader = Read32(image, base);
    const std::uint32_t firmware = Read32(image, base + 4);
    // A zero word means the image carries no such version, and the field stays empty.
    if (firmware != 0) out.firmware = Version::FromDotted(firmware);
    if (loader != 0) out.loader = Version::FromDotted(loader);
    out.build = Read32(image, base + 40);
    return out;
  }
  // Not a PPU header: bits 4 to 7 select the older layout, with firmware and loader BCD words at
  // 224 or at 352.
  const unsigned selector = (word >> 4) & 0x0F;
  if (selector > 1) return std::nullopt;
  const std::size_t offset = selector == 0 ? 224 : 352;
  if (image.size() < offset + 4) return std::nullopt;
  const std::uint16_t firmware = Read16(image, offset);
  const std::uint16_t loader = Read16(image, offset + 2);
  if (firmware != 0) out.firmware = Version::FromBcd(firmware);
  if (loader != 0) out.loader = Version::FromBcd(loader);
  return out;
}

std::vector<std::uint8_t> SynthesizeImage(const TerminalConfig& config) {
  std::vector<std::uint8_t> image(kImageSize);
  std::uint32_t seed = 2166136261u;
  // The FNV-1a hash of the name seeds a linear congruential generator, so a given name always
  // yields the same filler bytes.
  for (char c : config.name) seed = (seed ^ static_cast<std::uint8_t>(c)) * 16777619u;
  for (std::size_t i = 0; i < image.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    image[i] = static_cast<std::uint8_t>(seed >> 16);
  }
  if (config.firmware.dotted) {
    // Byte 2 is 1 and the kind nibble is 1, so ReadImageVersions reads the loader at 348, the
    // firmware at 352 and the build at 388.
    Write32(image, 0, 0x00010100);  // PPU header, kind 1
    Write32(image, 348, config.loader.dotted ? DottedValue(config.loader) : 0);
    Write32(image, 352, DottedValue(config.firmware));
    Write32(image, 388, config.build);
    Write32(image, 392, 0);
  } else {
    Write32(image, 0, 0x00000000);  // older layout, selector 0
    Write16(image, 224, config.firmware.Bcd());
    Write16(image, 226, config.loader.dotted ? 0 : config.loader.Bcd());
    // After the BCD words, the name is stored as 16 two-byte units, cut short or padded with
    // zeros.
    for (std::size_t i = 0; i < 16; ++i) {
      const char c = i < config.name.size() ? config.name[i] : '\0';
      Write16(image, 228 + 2 * i, static_cast<std::uint16_t>(static_cast<std::uint8_t>(c)));
    }
  }
  return image;
}

}  // namespace sim
