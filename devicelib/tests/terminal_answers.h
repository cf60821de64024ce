// Test fixtures: the texts and descriptors terminals answer with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pxt_test {

// Manufacturer data as a terminal sends it: 'F' tag, maker at 2..6, terminal
// type at 7..11, 0xD7 at 17, firmware triple at 50, build number at 68,
// loader triple at 73; other places filled with '-'.
struct ManufacturerFields {
  char series = '5';
  char model = '3';
  std::string maker = "NOVTM";
  std::string firmware = "003002001";
  std::string build = "01234";
  std::string loader = "001000004";
  std::size_t length = 90;
  unsigned char versionTag = 0xD7;
};

inline std::string ManufacturerText(const ManufacturerFields& f) {
  std::string text(f.length, '-');
  auto put = [&text](std::size_t at, const std::string& value) {
    for (std::size_t i = 0; i < value.size() && at + i < text.size(); ++i) text[at + i] = value[i];
  };
  put(0, "F");
  put(2, f.maker);
  put(7, std::string("VX-") + f.series + f.model);
  put(17, std::string(1, static_cast<char>(f.versionTag)));
  put(50, f.firmware);
  put(68, f.build);
  put(73, f.loader);
  return text;
}

// A USB string descriptor: bLength, type 3, the text as UTF-16LE.
inline std::vector<std::uint8_t> StringDescriptor(const std::string& text) {
  std::vector<std::uint8_t> descriptor{static_cast<std::uint8_t>(2 + 2 * text.size()), 0x03};
  for (char c : text) {
    descriptor.push_back(static_cast<std::uint8_t>(c));
    descriptor.push_back(0);
  }
  return descriptor;
}

}  // namespace pxt_test
