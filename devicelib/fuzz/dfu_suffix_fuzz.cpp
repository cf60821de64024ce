// Firmware images and uploaded backups are outside input: the suffix check and
// the version-word lookup must hold for any bytes.
#include <cstddef>
#include <cstdint>

#include "dfu_suffix.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pxt::ImageSuffix suffix;
  (void)pxt::CheckImageSuffix(data, static_cast<std::uint32_t>(size), &suffix);
  std::uint16_t version = 0;
  (void)pxt::FindImageVersionWord(data, size, &version);
  return 0;
}
