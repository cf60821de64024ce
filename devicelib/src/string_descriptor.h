// USB string descriptors (bLength, bDescriptorType, UTF-16LE units) as the
// driver or a CT-API answer delivers them, turned into 8-bit text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "device_id.h"

namespace pxt {

// Capacity of the buffer a string descriptor is read into through the driver.
inline constexpr std::size_t kStringDescriptorCapacity = 255;

// The (bLength - 2) / 2 code units of the descriptor, cut at the received bytes.
// A descriptor whose bLength is below 2 cannot even hold its own header: it
// counts as unreadable (nullopt), like one that was not received at all.
std::optional<std::u16string> StringDescriptorUnits(const std::uint8_t* descriptor, std::size_t received);

// The whole UTF-16LE units among count bytes (an odd last byte is left out).
std::u16string DecodeUnits(const std::uint8_t* bytes, std::size_t count);

// Narrowing: the low byte of each code unit, in order.
std::string NarrowUnits(const std::u16string& units);
std::optional<std::string> NarrowStringDescriptor(const std::uint8_t* descriptor, std::size_t received);

// Serial test of the driver lookup: the first 16 units, ASCII upper-cased,
// against the id bytes taken as signed characters (so only 7-bit characters
// can be equal). Units the descriptor does not carry count as 0.
bool UnitsMatchDeviceId(const std::u16string& units, const DeviceIdKey& id);

// Serial test of the CT-API lookup: the low bytes of the first 16 units,
// upper-cased, against the id. Units the text does not carry count as 0.
bool LowBytesMatchDeviceId(const std::u16string& units, const DeviceIdKey& id);

}  // namespace pxt
