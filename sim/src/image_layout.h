// Where a firmware image carries its versions: a PPU header (kind 1 or 2) or
// the older layout with BCD words at offset 224 or 352.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/terminal_config.h"

namespace sim {

struct ImageVersions {
  std::optional<Version> firmware;  // absent when the image carries 0 there
  std::optional<Version> loader;
  std::optional<std::uint32_t> build;
};

// Versions of an image as the terminal reads them after manifestation; nullopt
// when the image is too short for its layout or of an unknown kind.
std::optional<ImageVersions> ReadImageVersions(const std::vector<std::uint8_t>& image);

// A plausible current image for a terminal whose scenario names no image file:
// older layout for BCD firmware, a kind-1 PPU header for dotted firmware.
std::vector<std::uint8_t> SynthesizeImage(const TerminalConfig& config);

}  // namespace sim
