// Device answers and system texts that enumeration parses: string descriptors,
// configuration answers, interface paths, friendly names and address settings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "adapter_address.h"
#include "ctapi_candidate.h"
#include "ctapi_lookup.h"
#include "string_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Exact-size copies so the sanitizer sees any read past the received bytes.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::uint8_t> bytes(data, data + size);
  const std::uint8_t* exact = bytes.data();

  (void)pxt::NarrowStringDescriptor(exact, size);
  (void)pxt::FindDfuFunctionalDescriptor(exact, size);
  (void)pxt::PathSerialDigits(text);
  (void)pxt::ComPortNumber(text);
  (void)pxt::AdapterInstance(text);
  (void)pxt::TerminalAddressFromSetting(true, text);
  (void)pxt::TerminalAddressFromSetting(false, text);
  return 0;
}
