// Pure decisions of the pre-upgrade checks over the package and the
// terminal's values; the wizard shows their results.
#pragma once

#include <cstdint>
#include <string>

#include "package/chain_codes.h"
#include "package/package.h"

// 0 or UPG_E_PRODUCT. A partner-brand terminal never matches; a BCD-version
// terminal whose manufacturer data carries the series '5' at offset 10 and a
// blank at offset 11 counts as model 520 (*deviceTypeCode is updated). The
// catalog's "Terminal type" is read as decimal, 0x hexadecimal or 0 octal; a
// catalog without one does not match.
uint32_t CheckProduct(bool partnerBrand, bool dottedTerminal, const char* manufacturerData,
                      const CatalogRecord* catalog, int32_t* deviceTypeCode);

// The catalog version against the first Firmware image: 0 (and
// *packageFirmwareText set) for catalog version 2 with a PPU header image;
// UPG_E_FORMAT for version 2 without, version 1 with one, or an image this
// reader cannot read; otherwise UPG_E_CATALOG_VERSION. *packageBuildNumber
// is set from a PPU header.
uint32_t CheckCatalogVersion(const CatalogRecord* catalog, const EntryNode* entryList,
                             std::string* packageFirmwareText, uint32_t* packageBuildNumber);
