/*
 * Checks a package's catalog against the device. A partner brand is refused, some manufacturer
 * data switches *deviceTypeCode to kMobileSeriesCode, and the catalog's terminal type must then
 * equal that code; 0 means a match.
 */
#include "package/product_check.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr int32_t kMobileSeriesCode = 520;

}  // namespace

uint32_t CheckProduct(bool partnerBrand, bool dottedTerminal, const char* manufacturerData,
                      const CatalogRecord* catalog, int32_t* deviceTypeCode) {
  if (deviceTypeCode == nullptr) return UPG_E_GENERIC;
  if (partnerBrand) return UPG_E_PRODUCT;
  if (!dottedTerminal && manufacturerData != nullptr && std::strlen(manufacturerData) > 11 &&
      manufacturerData[10] == '5' && manufacturerData[11] == ' ')
    *deviceTypeCode = kMobileSeriesCode;
  if (catalog == nullptr || catalog->terminalType == nullptr) return UPG_E_PRODUCT;
  errno = 0;
  // Base 0 reads "0x10", "020" and "16" all as 16, and any text after the digits is ignored.
  unsigned long long number = std::strtoull(catalog->terminalType, nullptr, 0);
  if (errno != 0 || number > std::numeric_limits<uint32_t>::max())
    return UPG_E_PRODUCT;
  return static_cast<uint32_t>(number) == static_cast<uint32_t>(*deviceTypeCode) ? 0 : UPG_E_PRODUCT;
}
