// ppu-pack image: firmware images with chosen versions for tests and demos.
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "ppu/package_writer.h"
#include "ppu/test_image.h"
#include "ppu_pack.h"

namespace {

// Accepts text only if strtoul uses all of it and the result is at most max. Base 0 lets the
// prefix pick the radix: "0x1F" is 31, "017" is 15 and "12" is 12. Empty text is refused before
// strtoul sees it.
bool ParseNumber(const std::string& text, unsigned long max, unsigned long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtoul(text.c_str(), &end, 0);
  // A non-NUL end character means trailing text, as in "12x", so such input is refused even when
  // its leading digits fit.
  return *end == '\0' && *value <= max;
}

// "a.b.c" as a dotted version, each part 0 to 255.
bool ParseDotted(const std::string& text, uint32_t* version) {
  // Exactly three parts are read. "1.2" fails on the third getline. "1..3" fails because
  // ParseNumber refuses the empty middle part.
  std::istringstream in(text);
  unsigned long parts[3] = {};
  std::string part;
  for (unsigned long& value : parts) {
    if (!std::getline(in, part, '.') || !ParseNumber(part, 255, &value)) return false;
  }
  if (std::getline(in, part)) return false;
  *version = ppu::DottedVersion(static_cast<unsigned>(parts[0]), static_cast<unsigned>(parts[1]),
                                static_cast<unsigned>(parts[2]));
  // For "1.2.3", DottedVersion receives 1, 2 and 3, which it packs as 0x010203.
  return true;
}

// "M.m" (each 0 to 99) as BCD 0xMMmm, or a number such as 0x0319.
bool ParseBcd(const std::string& text, uint32_t* version) {
  auto dot = text.find('.');
  unsigned long major = 0, minor = 0;
  if (dot == std::string::npos) {
    if (!ParseNumber(text, 0xFFFF, &major)) return false;
    *version = static_cast<uint32_t>(major);
    return true;
  }
  // Each decimal digit takes its own nibble. For "3.25": major 3 gives 0x0300 and minor 25 gives
  // 0x0020 | 0x0005, so the result is 0x0325. "3.2" gives 0x0302, not 0x0320.
  if (!ParseNumber(text.substr(0, dot), 99, &major) || !ParseNumber(text.substr(dot + 1), 99, &minor)) return false;
  *version = static_cast<uint32_t>(((major / 10) << 12) | ((major % 10) << 8) | ((minor / 10) << 4) | (minor % 10));
  return true;
}

// Any spelling other than the four listed leaves layout unchanged and returns false.
bool ParseLayout(const std::string& text, ppu::ImageLayout* layout) {
  if (text == "ppu1") *layout = ppu::ImageLayout::PpuKind1;
  else if (text == "ppu2") *layout = ppu::ImageLayout::PpuKind2;
  else if (text == "old0") *layout = ppu::ImageLayout::Older0;
  else if (text == "old1") *layout = ppu::ImageLayout::Older1;
  else return false;
  return true;
}

bool IsPpu(ppu::ImageLayout layout) {
  return layout == ppu::ImageLayout::PpuKind1 || layout == ppu::ImageLayout::PpuKind2;
}

}  // namespace

int RunImage(const Arguments& arguments) {
  std::vector<std::pair<std::string, std::string>> options;
  Arguments operands;
  if (!SplitOptions(arguments, &options, &operands) || !operands.empty())
    return Refuse("image takes options only");
  ppu::ImageSpec params;
  std::string out, firmware, loader;
  for (const auto& [name, value] : options) {
    // A --layout value that ParseLayout rejects falls through to the numeric branch. There "ppu3"
    // is refused as a bad value, and a number is refused as an unknown option.
    if (name == "--layout" && ParseLayout(value, &params.layout)) continue;
    // Options apply in order, so a repeated option's last value wins. Repeated --values lists are
    // appended instead.
    if (name == "--out") out = value;
    else if (name == "--firmware") firmware = value;
    else if (name == "--loader") loader = value;
    else if (name == "--no-suffix") params.withSuffix = false;
    else if (name == "--name") params.name.assign(value.begin(), value.end());
    else if (name == "--values") {
      std::istringstream in(value);
      // An empty item such as the middle one in "1,,2" fails ParseNumber and refuses the command.
      for (std::string item; std::getline(in, item, ',');) {
        unsigned long number = 0;
        if (!ParseNumber(item, 0xFFFFFFFFul, &number)) return Refuse("bad --values item " + item);
        params.values.push_back(static_cast<uint32_t>(number));
      }
    } else {
      unsigned long number = 0;
      // --build and --size allow up to 0x7FFFFFFF. Every other numeric option must fit in 16 bits.
      bool wide = name == "--build" || name == "--size";
      if (!ParseNumber(value, wide ? 0x7FFFFFFFul : 0xFFFFul, &number)) return Refuse("bad value for " + name);
      if (name == "--build") params.buildNumber = static_cast<uint32_t>(number);
      else if (name == "--size") params.bodySize = number;
      else if (name == "--bcd-device") params.bcdDevice = static_cast<uint16_t>(number);
      else if (name == "--product") params.productId = static_cast<uint16_t>(number);
      else if (name == "--vendor") params.vendorId = static_cast<uint16_t>(number);
      else return Refuse("unknown option " + name);
    }
  }
  if (out.empty()) return Refuse("image needs --out");
  // Limits are checked only after every option is read, because repeated --values lists
  // accumulate.
  if (params.values.size() > 8 || params.name.size() > 16) return Refuse("at most 8 values and 16 name characters");
  bool ppu = IsPpu(params.layout);
  // Versions are parsed after the loop because --layout may come later on the command line and
  // decides the format: dotted for PPU layouts, BCD for the older ones. An omitted version stays
  // 0.
  if (!firmware.empty() && !(ppu ? ParseDotted(firmware, &params.firmwareVersion) : ParseBcd(firmware, &params.firmwareVersion)))
    return Refuse("bad --firmware " + firmware + (ppu ? " (a.b.c)" : " (M.m or 0xMMmm)"));
  if (!loader.empty() && !(ppu ? ParseDotted(loader, &params.loaderVersion) : ParseBcd(loader, &params.loaderVersion)))
    return Refuse("bad --loader " + loader + (ppu ? " (a.b.c)" : " (M.m or 0xMMmm)"));
  std::string error;
  // WriteFile's message, such as "cannot write" with the path, is what Refuse prints.
  if (!ppu::WriteFile(out, ppu::MakeTestImage(params), &error)) return Refuse(error);
  return 0;
}
