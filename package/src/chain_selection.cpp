// Which entry a run transfers, and whether the terminal's mode allows it.
#include <cstring>

#include "package/chain_checks.h"

namespace {

// The match is exact and case-sensitive, so "firmware" is not a Firmware entry. An entry without
// info or type never counts.
bool IsFirmware(const PackageEntry* entry) {
  return entry != nullptr && entry->info != nullptr && entry->info->type != nullptr &&
         std::strcmp(entry->info->type, ENTRY_TYPE_FIRMWARE) == 0;
}

}  // namespace

// When the loader must be updated every entry is transferred. Otherwise only Firmware entries are.
bool EntryNeeded(const PackageEntry* entry, bool loaderUpdateNeeded) {
  return loaderUpdateNeeded || IsFirmware(entry);
}

// A needed entry returns 0 with *node null. Otherwise the walk starts at the cursor itself, moves
// the cursor to the first Firmware node and returns UPG_R_FIRMWARE_NEXT so the caller continues
// there. Each node passed over lowers the run count by one. With the cursor on Bootloader, then
// Pretreatment, then Firmware, the count drops by 2. With no Firmware node ahead, every node
// walked is counted off and UPG_E_NO_DOWNLOAD follows.
uint32_t SelectEntry(const PackageEntry* entry, bool loaderUpdateNeeded, PackageRecord* package,
                     int32_t* packageRunCount, EntryNode** node) {
  if (package == nullptr || packageRunCount == nullptr || node == nullptr) return UPG_E_GENERIC;
  *node = nullptr;
  if (EntryNeeded(entry, loaderUpdateNeeded)) return 0;
  for (EntryNode* walk = package->cursor; walk != nullptr; walk = walk->next) {
    if (IsFirmware(walk->entry)) {
      *node = walk;
      package->cursor = walk;
      return UPG_R_FIRMWARE_NEXT;
    }
    --*packageRunCount;
  }
  return UPG_E_NO_DOWNLOAD;
}

// Only dotted terminals can match. All four values must be nonzero, and only the build numbers are
// compared; the firmware version is just required to be nonzero.
bool SameBuild(const ChainTerminal& terminal, uint32_t packageBuildNumber, uint32_t packageFirmwareVersion) {
  return terminal.dottedTerminal && packageBuildNumber != 0 && terminal.terminalBuildNumber != 0 &&
         packageFirmwareVersion != 0 && packageBuildNumber == terminal.terminalBuildNumber;
}

uint32_t CheckLoaderMode(const ChainTerminal& terminal, uint32_t packageBuildNumber,
                         uint32_t packageFirmwareVersion, LoaderState* loader) {
  if (loader == nullptr) return UPG_E_GENERIC;
  // A matching build clears the loader update and passes even for a terminal in DFU mode.
  if (SameBuild(terminal, packageBuildNumber, packageFirmwareVersion)) {
    loader->loaderUpdateNeeded = false;
    return 0;
  }
  if (terminal.terminalInDfuMode && !loader->loaderSupported) return UPG_E_LOADER_MODE;
  return 0;
}

// The order carries data forward. CheckCatalogVersion fills the build number. CheckProduct may
// rewrite the device code. CheckSupportedVersions sets loaderUpdateNeeded, which SelectEntry
// reads. The first nonzero code ends the run, including UPG_R_FIRMWARE_NEXT, so CheckLoaderMode is
// skipped when the selection moves to another node.
uint32_t RunChainChecks(PackageRecord* package, const PackageEntry* entry, ChainTerminal* terminal,
                        ChainPackage* values, LoaderState* loader, EntryNode** node) {
  if (package == nullptr || terminal == nullptr || values == nullptr || loader == nullptr || node == nullptr)
    return UPG_E_GENERIC;
  *node = nullptr;
  if (uint32_t code = CheckCatalogVersion(package->catalog, package->entryList, &values->packageFirmwareText,
                                          &values->packageBuildNumber);
      code != 0)
    return code;
  if (uint32_t code = CheckProduct(terminal->partnerBrand, terminal->dottedTerminal,
                                   terminal->manufacturerData.c_str(), package->catalog, &terminal->deviceTypeCode);
      code != 0)
    return code;
  if (uint32_t code = CheckSupportedVersions(package->catalog, terminal, loader); code != 0) return code;
  if (uint32_t code = SelectEntry(entry, loader->loaderUpdateNeeded, package, &values->packageRunCount, node);
      code != 0)
    return code;
  return CheckLoaderMode(*terminal, values->packageBuildNumber, values->packageFirmwareVersion, loader);
}
