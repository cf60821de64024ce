// GUID texts arrive from device paths and notifications: parsing must hold for
// any bytes, and a parsed GUID must format back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/devices/guid.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto guid = platform::ParseGuid(text)) {
    if (!platform::SameGuidText(platform::FormatGuid(*guid), text)) std::abort();
  }
  return 0;
}
