/*
 * Decides whether a package fits the selected terminal. CheckProduct compares the catalog's
 * "Terminal type" number with the terminal's device code, which it may first replace with the
 * mobile series code. CheckCatalogVersion finds the first Firmware entry, reads its header word
 * and header, and accepts only a catalog of version 2 whose firmware image carries a PPU header.
 * Its firmware text and build number go back to the caller.
 */
#include "package/chain_checks.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "package/image_versions.h"

namespace {

constexpr int32_t kMobileSeriesCode = 520;

}  // namespace

uint32_t CheckProduct(bool partnerBrand, bool dottedTerminal, const char* manufacturerData,
                      const CatalogRecord* catalog, int32_t* deviceTypeCode) {
  if (deviceTypeCode == nullptr) return UPG_E_GENERIC;
  if (partnerBrand) return UPG_E_PRODUCT;
  // strlen above 11 guarantees offsets 10 and 11 are real characters. For example "xxxxxxxxxx5
  // ..." sets the code to 520. This happens before the catalog is looked at, so the code changes
  // even when the check then fails.
  if (!dottedTerminal && manufacturerData != nullptr && std::strlen(manufacturerData) > 11 &&
      manufacturerData[10] == '5' && manufacturerData[11] == ' ')
    *deviceTypeCode = kMobileSeriesCode;
  if (catalog == nullptr || catalog->terminalType == nullptr) return UPG_E_PRODUCT;
  // strtoull sets errno only on overflow, so it is cleared first. Base 0 makes "520", "0x208" and
  // "01010" all read as 520. Text with no leading number reads as 0. "-1" wraps to the largest
  // value and is refused by the range test.
  errno = 0;
  unsigned long long number = std::strtoull(catalog->terminalType, nullptr, 0);
  if (errno != 0 || number > std::numeric_limits<uint32_t>::max())
    return UPG_E_PRODUCT;
  return static_cast<uint32_t>(number) == static_cast<uint32_t>(*deviceTypeCode) ? 0 : UPG_E_PRODUCT;
}

uint32_t CheckCatalogVersion(const CatalogRecord* catalog, const EntryNode* entryList,
                             std::string* packageFirmwareText, uint32_t* packageBuildNumber) {
  if (packageFirmwareText == nullptr || packageBuildNumber == nullptr) return UPG_E_GENERIC;
  // The text is cleared up front, so every failure path leaves it empty.
  packageFirmwareText->clear();
  const PackageEntry* firmware = nullptr;
  // Only the first Firmware entry in list order is examined; later ones are ignored.
  for (const EntryNode* node = entryList; node != nullptr && firmware == nullptr; node = node->next) {
    const EntryInfo* info = node->entry->info;
    if (info != nullptr && info->type != nullptr && std::strcmp(info->type, ENTRY_TYPE_FIRMWARE) == 0)
      firmware = node->entry;
  }
  if (firmware == nullptr) return UPG_E_CATALOG_VERSION;
  uint32_t word = 0;
  ImageHeader header;
  // A header read failure is returned as is (UPG_E_GENERIC or UPG_E_FORMAT), not mapped to a
  // catalog code.
  if (uint32_t code = ReadHeaderWord(firmware->data, firmware->size, &word); code != 0) return code;
  if (uint32_t code = ReadImageHeader(firmware->data, firmware->size, word, &header); code != 0) return code;
  bool ppuHeader = HasPpuHeader(word);
  // The build number is stored before the format and catalog checks, so the caller gets it even
  // when a later check refuses the package.
  if (ppuHeader) *packageBuildNumber = header.buildNumber;
  // Format byte 0 (older layout) and 1 (PPU header) are the only layouts this check knows;
  // anything higher is refused.
  if (HeaderFormatByte(word) > 1) return UPG_E_CATALOG_VERSION;
  if (catalog == nullptr || catalog->catalogVersion == nullptr) return UPG_E_CATALOG_VERSION;
  // The leading decimal number counts: "2.0" and "02" are version 2.
  long version = std::strtol(catalog->catalogVersion, nullptr, 10);
  // Version 1 is refused either way: with a PPU header image as a format mismatch, without one as
  // a catalog version error.
  if (version == 1) return ppuHeader ? UPG_E_FORMAT : UPG_E_CATALOG_VERSION;
  if (version != 2) return UPG_E_CATALOG_VERSION;
  // Version 2 with an older-layout image is a format mismatch. Only version 2 with a PPU header
  // reaches the success path.
  if (!ppuHeader) return UPG_E_FORMAT;
  *packageFirmwareText = header.firmwareText;
  return 0;
}
