// Version texts and their BCD / dotted values, and the network terminal's address.
#include <cstdio>
#include <string>

#include "sim/terminal_config.h"

namespace sim {
namespace {

// Splits "a.b" or "a.b.c" into decimal parts of 1 to 3 digits; empty on failure.
std::vector<unsigned> SplitDecimal(const std::string& text) {
  // Parts are collected as they end, so "1.2" gives {1, 2}; a leading, trailing or doubled dot or
  // any other character returns empty.
  std::vector<unsigned> parts;
  unsigned value = 0;
  int digits = 0;
  // The loop runs one step past the text and treats the end as a dot, flushing the last part.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '.';
    if (c >= '0' && c <= '9') {
      // A fourth digit in one part fails the whole text, so no part exceeds 999.
      if (++digits > 3) return {};
      value = value * 10 + static_cast<unsigned>(c - '0');
    } else if (c == '.' && digits > 0) {
      parts.push_back(value);
      value = 0;
      digits = 0;
    } else {
      return {};
    }
  }
  return parts;
}

std::uint8_t ToBcdByte(unsigned value) {
  // Only the last two decimal digits survive: 7 gives 0x07 and 123 gives 0x23.
  return static_cast<std::uint8_t>(((value / 10 % 10) << 4) | (value % 10));
}

// 0x12 gives 12.
unsigned FromBcdByte(unsigned byte) { return (byte >> 4) * 10 + (byte & 0x0F); }

}  // namespace

std::optional<Version> Version::Parse(const std::string& text) {
  const std::vector<unsigned> parts = SplitDecimal(text);
  Version v;
  if (parts.size() == 2) {
    const std::size_t dot = text.find('.');
    // The two-part form also limits the minor text to two characters, so "1.5" gives minor 5 but
    // "1.005" is rejected.
    if (parts[0] > 99 || parts[1] > 99 || text.size() - dot - 1 > 2) return std::nullopt;
    v.major = static_cast<std::uint8_t>(parts[0]);
    v.minor = static_cast<std::uint8_t>(parts[1]);
    return v;
  }
  // The three-part form allows up to 255 per part and is marked dotted.
  if (parts.size() == 3) {
    for (unsigned p : parts)
      if (p > 255) return std::nullopt;
    v.dotted = true;
    v.major = static_cast<std::uint8_t>(parts[0]);
    v.minor = static_cast<std::uint8_t>(parts[1]);
    v.patch = static_cast<std::uint8_t>(parts[2]);
    return v;
  }
  return std::nullopt;
}

Version Version::FromBcd(std::uint16_t bcd) {
  Version v;
  v.major = static_cast<std::uint8_t>(FromBcdByte(bcd >> 8u));
  v.minor = static_cast<std::uint8_t>(FromBcdByte(bcd & 0xFFu));
  return v;
}

Version Version::FromDotted(std::uint32_t value) {
  Version v;
  v.dotted = true;
  v.major = static_cast<std::uint8_t>(value >> 16);
  v.minor = static_cast<std::uint8_t>(value >> 8);
  v.patch = static_cast<std::uint8_t>(value);
  return v;
}

std::optional<Version> Version::InForm(bool dottedForm) const {
  Version v = *this;
  v.dotted = dottedForm;
  // Only a dotted version going to the two-part form is checked; it needs both parts below 100 and
  // drops the patch.
  if (dottedForm || !dotted) return v;
  if (major > 99 || minor > 99) return std::nullopt;
  v.patch = 0;
  return v;
}

std::string Version::Text() const {
  char text[16];
  // The two-part form pads the minor to two digits: major 1, minor 5 gives "1.05".
  if (dotted)
    std::snprintf(text, sizeof text, "%u.%u.%u", major, minor, patch);
  else
    std::snprintf(text, sizeof text, "%u.%02u", major, minor);
  return text;
}

std::string Version::ProductText() const {
  if (dotted) return Text();
  char text[16];
  // The product text pads both parts: "01.05".
  std::snprintf(text, sizeof text, "%02u.%02u", major, minor);
  return text;
}

std::uint16_t Version::Bcd() const {
  // Version 1.05 gives 0x0105.
  return static_cast<std::uint16_t>((ToBcdByte(major) << 8) | ToBcdByte(minor));
}

std::string TerminalConfig::NetworkTerminalAddress() const {
  // With DHCP the terminal is the DHCP server; otherwise it sits one above the host's first static
  // address.
  if (network.dhcp) return network.dhcpServer;
  if (network.ipAddresses.empty()) return {};
  const std::string& host = network.ipAddresses.front();
  const std::size_t dot = host.rfind('.');
  if (dot == std::string::npos) return {};
  const unsigned last = static_cast<unsigned>(std::stoul(host.substr(dot + 1)));
  if (last > 254) return {};
  return host.substr(0, dot + 1) + std::to_string(last + 1);
}

}  // namespace sim
