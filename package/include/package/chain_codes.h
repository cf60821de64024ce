// Result codes of the wizard's pre-upgrade checks, in the library's 0xDF55xxxx
// space next to the codes of PXTDFUUpgrade.h.
#pragma once

#include <cstdint>

inline constexpr uint32_t UPG_E_PRODUCT = 0xDF550005u;
inline constexpr uint32_t UPG_E_LOADER_MODE = 0xDF55000Bu;
inline constexpr uint32_t UPG_E_VERSION = 0xDF55000Cu;
inline constexpr uint32_t UPG_R_FIRMWARE_NEXT = 0xDF550015u;
inline constexpr uint32_t UPG_E_CATALOG_VERSION = 0xDF550017u;
inline constexpr uint32_t UPG_E_FORMAT = 0xDF550018u;
// A missing argument, or a BCD firmware version that is not BCD.
inline constexpr uint32_t UPG_E_GENERIC = 0xFFFFFFFFu;
