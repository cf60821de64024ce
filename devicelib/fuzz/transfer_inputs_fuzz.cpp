// Firmware images, uploaded backups and a DFU-mode terminal's product string
// are outside input: the suffix check, the version-word lookup and the product
// id parser must hold for any bytes.
#include <cstddef>
#include <cstdint>

#include "dfu_suffix.h"
#include "transfer_start.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pxt::ImageSuffix suffix;
  (void)pxt::CheckImageSuffix(data, static_cast<std::uint32_t>(size), &suffix);
  std::uint16_t version = 0;
  (void)pxt::FindImageVersionWord(data, size, &version);
  (void)pxt::ParseApplicationProductId(data, size);
  return 0;
}
