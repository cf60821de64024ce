// Does the package's catalog name the selected terminal's model?
#pragma once

#include <cstdint>

#include "package/chain_codes.h"
#include "package/package.h"

// 0 or UPG_E_PRODUCT. A partner-brand terminal never matches; a BCD-version
// terminal whose manufacturer data carries the series '5' at offset 10 and a
// blank at offset 11 counts as model 520 (*deviceTypeCode is updated). The
// catalog's "Terminal type" is read as decimal, 0x hexadecimal or 0 octal; a
// catalog without one does not match.
uint32_t CheckProduct(bool partnerBrand, bool dottedTerminal, const char* manufacturerData,
                      const CatalogRecord* catalog, int32_t* deviceTypeCode);
