// What the exports tell of the attached terminals, as comparable values: the
// device list, and the versions and attributes of the test terminal.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "PXTDFUUpgrade.h"
#include "transfer_sim_fixture.h"

namespace pxt::test {

// Holds what ListVOXADevices returned and the entries split from its two buffers; the defaulted ==
// compares every field, so a test can compare whole listings.
struct Listing {
  std::uint32_t result = 0;
  std::vector<std::string> names;
  std::vector<std::string> ids;
  bool operator==(const Listing&) const = default;
};

inline void PrintTo(const Listing& l, std::ostream* out) {
  *out << "{" << l.result << ",";
  for (const auto& n : l.names) *out << " \"" << n << "\"";
  *out << " /";
  for (const auto& i : l.ids) *out << " \"" << i << "\"";
  *out << "}";
}

// The entries of a list buffer, up to its closing empty string.
inline std::vector<std::string> Split(const std::vector<char>& buffer) {
  std::vector<std::string> out;
  // Stops at the first empty string or at the buffer's end: "ab\0c\0\0" gives at 0 "ab", then at 3
  // "c", then at 5 a '\0', so {"ab", "c"}.
  for (std::size_t at = 0; at < buffer.size() && buffer[at] != '\0';) {
    out.emplace_back(&buffer[at]);
    at += out.back().size() + 1;
  }
  return out;
}

inline Listing List() {
  // Zero-filled, so a buffer the call leaves untouched splits into no entries.
  std::vector<char> names(4096, 0), ids(4096, 0);
  std::uint32_t namesSize = 4096, idsSize = 4096;
  Listing l;
  l.result = ListVOXADevices(names.data(), &namesSize, ids.data(), &idsSize);
  l.names = Split(names);
  l.ids = Split(ids);
  return l;
}

// Unlike export_calls.h, keeps no data string, so two readings compare by numbers and results
// only.
struct Versions {
  std::uint32_t result = 0, firmware = 0, loader = 0;
  std::int32_t type = 0;
  std::uint16_t terminal = 0;
  std::uint32_t attributesResult = 0, attributes = 0;
  bool operator==(const Versions&) const = default;
};

inline void PrintTo(const Versions& v, std::ostream* out) {
  *out << "{" << v.result << ", fw " << v.firmware << ", loader " << v.loader << ", type " << v.type
       << ", terminal " << v.terminal << ", attr " << v.attributesResult << "/" << v.attributes << "}";
}

inline Versions Query() {
  Versions v;
  // The call fills this buffer, but its text is dropped.
  std::vector<char> data(256, 0);
  v.result = GetwBCDDeviceFWVersion(kSimSerial, 16, &v.firmware, &v.loader, &v.type, &v.terminal, data.data());
  // Each call's result is kept apart, so a failing attribute query shows even when the version
  // query succeeds.
  v.attributesResult = GetDFUAttributes(kSimSerial, 16, &v.attributes);
  return v;
}

}  // namespace pxt::test
