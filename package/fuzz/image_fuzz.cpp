// Firmware images and version texts through every reader of image versions.
#include <string>

#include "package/chain_checks.h"
#include "package/image_versions.h"
#include "package/version_texts.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size > 0x100000) return 0;
  // The image on the heap with exactly its own length, so any overread shows.
  auto* image = new unsigned char[size == 0 ? 1 : size];
  std::copy(data, data + size, image);
  EntryInfo firmwareInfo{nullptr, nullptr, const_cast<char*>("Firmware")};
  EntryInfo loaderInfo{nullptr, nullptr, const_cast<char*>("Bootloader")};
  PackageEntry firmware{};
  firmware.data = image;
  firmware.size = static_cast<int32_t>(size);
  firmware.info = &firmwareInfo;
  PackageEntry loader = firmware;
  loader.info = &loaderInfo;
  EntryNode second{&firmware, nullptr};
  EntryNode first{&loader, &second};

  uint32_t word = 0;
  if (ReadHeaderWord(image, firmware.size, &word) == 0) {
    ImageHeader header;
    ReadImageHeader(image, firmware.size, word, &header);
  }
  uint16_t firmwareBcd = 0, loaderBcd = 0, productId = 0, name[16];
  ReadImageVersions(&firmware, &firmwareBcd, &loaderBcd, &productId, name);
  EntryVersionText(&firmware, &first);
  char version[] = "2";
  CatalogRecord catalog{};
  catalog.catalogVersion = version;
  std::string text;
  uint32_t buildNumber = 0;
  CheckCatalogVersion(&catalog, &first, &text, &buildNumber);

  // The same bytes as texts: product text, version text, manufacturer data.
  std::string asText(reinterpret_cast<const char*>(data), size);
  TerminalVersionText(asText.c_str(), static_cast<uint16_t>(size), static_cast<uint16_t>(size >> 4));
  ParseVersionText(asText.c_str());
  ReadBuildNumber(asText.c_str(), &buildNumber);
  int32_t code = 530;
  CheckProduct(false, false, asText.c_str(), &catalog, &code);
  delete[] image;
  return 0;
}
