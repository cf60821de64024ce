// Finding a terminal attached as a USB network adapter or a COM port, for
// opening it through the CT-API.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pxt {

inline constexpr std::size_t kDfuFunctionalDescriptorSize = 9;

// Asks each CT-API candidate on interfaceClass for its descriptors and returns
// the terminal number of the first whose product id passes, that carries a DFU
// 1.1 functional descriptor and whose serial number equals deviceId (16
// characters, upper-cased); its connection is closed again. On a match the
// device descriptor (18 bytes), the DFU functional descriptor (9) and the
// product string descriptor (255, zero when unreadable) are written. -1: none.
std::int32_t FindCtApiTerminal(const char* interfaceClass, const std::uint16_t* productId, const char* deviceId,
                               std::uint8_t* deviceDescriptor, std::uint8_t* dfuDescriptor,
                               std::uint8_t* productString);

// The terminal number of the first CT-API candidate whose interface path
// carries deviceId as its 16 hexadecimal serial digits; -1 when none does.
// Opens no CT-API connection (a network candidate's address is registered).
std::int32_t FindCtApiTerminalByPath(const char* interfaceClass, const std::uint16_t* productId,
                                     const char* deviceId);

// The DFU 1.1 functional descriptor (length 9, type 0x21, bcdDFUVersion
// 0x0110) among the descriptors of a configuration answer of length bytes.
// A descriptor length of 0 ends the walk: nothing follows that could be read.
const std::uint8_t* FindDfuFunctionalDescriptor(const std::uint8_t* descriptors, std::size_t length);

}  // namespace pxt
