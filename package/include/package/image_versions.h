// Version fields inside a firmware image: the header word, the PPU header of
// kind 1 or 2, the older layout, the DFU suffix; BCD values, version texts
// and the build number of a terminal's manufacturer data.
#pragma once

#include <cstdint>
#include <string>

#include "package/chain_codes.h"
#include "package/package.h"

inline constexpr uint16_t VERSION_PART_ABSENT = 9999;

// Results of ReadImageVersions (system error codes).
inline constexpr uint32_t IMAGE_E_FILE_INVALID = 1006;
inline constexpr uint32_t IMAGE_E_INVALID_DATA = 13;

struct VersionTriple {
  uint16_t major = VERSION_PART_ABSENT;
  uint16_t minor = VERSION_PART_ABSENT;
  uint16_t patch = VERSION_PART_ABSENT;
  friend bool operator==(const VersionTriple&, const VersionTriple&) = default;
};

// What the header word says about an image.
inline uint32_t HeaderFormatByte(uint32_t word) { return (word >> 16) & 0xFFu; }
inline bool HasPpuHeader(uint32_t word) { return HeaderFormatByte(word) == 1; }
inline uint32_t PpuHeaderKind(uint32_t word) { return (word >> 8) & 0xFu; }
inline uint32_t LayoutSelector(uint32_t word) { return (word >> 4) & 0xFu; }

struct ImageHeader {
  std::string firmwareText;
  uint32_t firmwareVersion = 0;  // dotted (PPU header) or BCD word (older layout)
  std::string loaderText;
  uint32_t loaderVersion = 0;
  uint32_t buildNumber = 0;  // PPU header only; untouched otherwise
  uint32_t values[9] = {};   // PPU header only: nonzero values, then 0
};

// The first 4 bytes, little-endian. 0; UPG_E_GENERIC for a null pointer;
// UPG_E_FORMAT for an image shorter than 4 bytes.
uint32_t ReadHeaderWord(const unsigned char* data, int32_t size, uint32_t* word);

// 0; UPG_E_GENERIC for a null pointer; UPG_E_FORMAT for another PPU header
// kind or an image shorter than the fields it must hold.
uint32_t ReadImageHeader(const unsigned char* data, int32_t size, uint32_t word, ImageHeader* header);

// Versions of an image without PPU header, from its DFU suffix and older
// layout. name (16 UTF-16 units) may be null. 0, 1006 or 13.
uint32_t ReadImageVersions(const PackageEntry* entry, uint16_t* firmwareBcd, uint16_t* loaderBcd,
                           uint16_t* productId, uint16_t* name);

// Each of the four digits of the low 16 bits is 9 or less.
bool IsBcd(uint32_t value);

// "major.minor[.patch]" within the first 11 characters; 9999 where unread.
VersionTriple ParseVersionText(const char* text);

// The five digits at offset 68 of a manufacturer data text. 0, -1 or -2.
int32_t ReadBuildNumber(const char* text, uint32_t* number);
