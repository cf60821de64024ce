/*
 * Decodes a raw string descriptor (length byte first, then a second header byte, then
 * little-endian 16-bit units) into UTF-16, narrows units to their low bytes, and compares units
 * with a device ID key under ASCII upper-casing.
 */
#include "string_descriptor.h"

#include <algorithm>

namespace pxt {

namespace {

char16_t UpperUnit(char16_t unit) {
  return (unit >= u'a' && unit <= u'z') ? static_cast<char16_t>(unit - (u'a' - u'A')) : unit;
}

char16_t UnitAt(const std::u16string& units, std::size_t i) { return i < units.size() ? units[i] : u'\0'; }

}  // namespace

std::optional<std::u16string> StringDescriptorUnits(const std::uint8_t* descriptor, std::size_t received) {
  if (descriptor == nullptr || received < 2 || descriptor[0] < 2) return std::nullopt;
  // The length byte counts only up to what was received: a header saying 10 with 6 bytes received
  // decodes (6-2)/2 = 2 units.
  const std::size_t bytes = std::min<std::size_t>(descriptor[0], received);
  return DecodeUnits(descriptor + 2, bytes - 2);
}

std::u16string DecodeUnits(const std::uint8_t* bytes, std::size_t count) {
  // An odd byte count drops its last byte: 5 bytes give 2 units.
  std::u16string units(count / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) {
    units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return units;
}

std::string NarrowUnits(const std::u16string& units) {
  std::string text(units.size(), '\0');
  std::transform(units.begin(), units.end(), text.begin(),
                 [](char16_t unit) { return static_cast<char>(unit & 0xFF); });
  return text;
}

std::optional<std::string> NarrowStringDescriptor(const std::uint8_t* descriptor, std::size_t received) {
  auto units = StringDescriptorUnits(descriptor, received);
  if (!units) return std::nullopt;
  return NarrowUnits(*units);
}

bool UnitsMatchDeviceId(const std::u16string& units, const DeviceIdKey& id) {
  for (std::size_t i = 0; i < kDeviceIdLength; ++i) {
    const int wanted = static_cast<signed char>(id.text[i]);
    // Units past the end read as 0, so a shorter string matches only where the key holds 0; a key
    // byte above 0x7F reads as negative and never equals a unit.
    if (static_cast<int>(UpperUnit(UnitAt(units, i))) != wanted) return false;
  }
  return true;
}

bool LowBytesMatchDeviceId(const std::u16string& units, const DeviceIdKey& id) {
  for (std::size_t i = 0; i < kDeviceIdLength; ++i) {
    // Only the low byte counts here: unit 0x0141 is not upper-cased and still compares as 0x41.
    const auto low = static_cast<char>(UpperUnit(UnitAt(units, i)) & 0xFF);
    if (low != id.text[i]) return false;
  }
  return true;
}

}  // namespace pxt
