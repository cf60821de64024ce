/*
 * Builds the USB descriptors and identity texts that a simulated terminal returns. The descriptors
 * are little-endian byte vectors: device, string, language, DFU functional and configuration. The
 * product string and the manufacturer data block are built here too. ConfigurationSet embeds
 * FunctionalDescriptor. The device descriptor points at the product and serial strings only when
 * the caller says they exist. ExpandProduct and BuildManufacturerData take the versions as
 * arguments, so one terminal can describe itself in application or DFU mode.
 */
#include "sim/descriptors.h"

#include <cstdio>

#include "platform/devices/driver_contract.h"

namespace sim {
namespace {

// Writes the low byte first, the order of every multi-byte field built here.
void Put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // Searching resumes after the inserted text, so a replacement that contains the pattern is not
  // expanded again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string Triple(const Version& v) {
  char digits[16];
  // Three zero-padded three-digit fields: major 3, minor 5, patch 1 gives "003005001".
  std::snprintf(digits, sizeof digits, "%03u%03u%03u", v.major, v.minor, v.patch);
  return digits;
}

void PutText(std::vector<std::uint8_t>& out, std::size_t offset, const std::string& text) {
  // Overwrites in place without a terminator and drops whatever would run past the buffer's end.
  for (std::size_t i = 0; i < text.size() && offset + i < out.size(); ++i)
    out[offset + i] = static_cast<std::uint8_t>(text[i]);
}

}  // namespace

std::vector<std::uint8_t> DeviceDescriptor(std::uint16_t productId, std::uint16_t bcdDevice, bool hasProduct,
                                           bool hasSerial) {
  std::vector<std::uint8_t> d{18, 0x01};
  Put16(d, 0x0200);                  // bcdUSB
  d.insert(d.end(), {0x00, 0x00, 0x00, 64});  // class, subclass, protocol, bMaxPacketSize0
  Put16(d, VOXA_USB_VENDOR_ID);
  Put16(d, productId);
  Put16(d, bcdDevice);
  d.push_back(kManufacturerIndex);
  // An index of 0 tells the host there is no such string.
  d.push_back(hasProduct ? kProductIndex : 0);
  d.push_back(hasSerial ? kSerialIndex : 0);
  d.push_back(1);  // bNumConfigurations
  return d;
}

std::vector<std::uint8_t> StringDescriptor(const std::string& text) {
  // Text is capped at 126 characters so the length byte, 2 + 2 × 126 = 254, still fits in one
  // byte.
  const std::size_t units = text.size() < 126 ? text.size() : 126;
  std::vector<std::uint8_t> d{static_cast<std::uint8_t>(2 + 2 * units), 0x03};
  // Each byte widens to one UTF-16 unit, so "AB" gives 6, 3, 'A', 0, 'B', 0.
  for (std::size_t i = 0; i < units; ++i) Put16(d, static_cast<std::uint8_t>(text[i]));
  return d;
}

std::vector<std::uint8_t> LanguageDescriptor() { return {4, 0x03, 0x09, 0x04}; }

std::vector<std::uint8_t> FunctionalDescriptor(const DfuConfig& dfu) {
  // Nine bytes: length, type 0x21, attributes, detach timeout, transfer size and the DFU version
  // field.
  std::vector<std::uint8_t> d{9, 0x21, dfu.attributes};
  Put16(d, dfu.detachTimeout);
  Put16(d, dfu.transferSize);
  Put16(d, 0x0110);
  return d;
}

std::vector<std::uint8_t> ConfigurationSet(const DfuConfig& dfu, bool dfuMode, bool withFunctional) {
  std::vector<std::uint8_t> body;
  std::uint8_t interfaces = 0;
  // Interface numbers are handed out in order, so in DFU mode the DFU interface becomes interface
  // 0.
  if (!dfuMode) {
    // Smart-card (CCID) interface, its 54-byte class descriptor and its endpoints.
    body.insert(body.end(), {9, 0x04, interfaces++, 0, 2, 0x0B, 0x00, 0x00, 0});
    std::vector<std::uint8_t> ccid(54, 0);
    ccid[0] = 54;
    ccid[1] = 0x21;
    ccid[2] = 0x10;
    ccid[3] = 0x01;
    body.insert(body.end(), ccid.begin(), ccid.end());
    // Its two bulk endpoints, as bNumEndpoints says.
    body.insert(body.end(), {7, 0x05, 0x81, 0x02, 64, 0, 0});
    body.insert(body.end(), {7, 0x05, 0x02, 0x02, 64, 0, 0});
  }
  if (withFunctional) {
    // DFU interface: run-time protocol 1 in application mode, DFU mode protocol 2.
    body.insert(body.end(), {9, 0x04, interfaces++, 0, 0, 0xFE, 0x01, static_cast<std::uint8_t>(dfuMode ? 2 : 1), 0});
    const std::vector<std::uint8_t> functional = FunctionalDescriptor(dfu);
    body.insert(body.end(), functional.begin(), functional.end());
  }
  std::vector<std::uint8_t> set{9, 0x02};
  // wTotalLength counts this 9-byte header plus the body. In application mode with the functional
  // descriptor that is 9 + 77 + 18 = 104.
  Put16(set, static_cast<std::uint16_t>(9 + body.size()));
  // bNumInterfaces is the count handed out above, from 0 to 2.
  set.insert(set.end(), {interfaces, 1, 0, 0x80, 50});
  set.insert(set.end(), body.begin(), body.end());
  return set;
}

std::string ExpandProduct(const std::string& productTemplate, const TerminalConfig& config, const Version& firmware,
                          const Version& loader, bool dfuMode) {
  std::string text = productTemplate;
  // A dotted-version terminal names its mode: "RTM" runs the firmware, which
  // follows "V ", with the loader after "V."; "DFU" runs the loader, so the two
  // swap places. A BCD-version terminal carries one "V.MM.mm", its firmware.
  if (text.empty()) {
    if (dfuMode)
      text = firmware.dotted ? "{brand} VOXA {model} DFU V {loader} V.{firmware} PID_{pid}"
                             : "{brand} VOXA {model} DFU V.{firmware} PID_{pid}";
    else
      text = firmware.dotted ? "{brand} VOXA {model} RTM V {firmware} V.{loader}"
                             : "{brand} VOXA {model} V.{firmware}";
  }
  // The product ID is written as four upper-case hex digits, so 0x1300 gives "1300".
  char pid[8];
  std::snprintf(pid, sizeof pid, "%04X", config.productId);
  // Placeholders missing from the template are simply not found. A custom product text may use
  // {serial}, which no default template does.
  ReplaceAll(text, "{brand}", config.brand);
  ReplaceAll(text, "{model}", std::to_string(config.model));
  ReplaceAll(text, "{firmware}", firmware.ProductText());
  ReplaceAll(text, "{loader}", loader.ProductText());
  ReplaceAll(text, "{pid}", pid);
  ReplaceAll(text, "{serial}", config.serial);
  return text;
}

std::vector<std::uint8_t> BuildManufacturerData(const TerminalConfig& config, const Version& firmware,
                                                const Version& loader, std::uint32_t build) {
  const bool stationary = config.model == 7000;
  // The block starts as spaces: 80 bytes for model 7000 and 90 for the other models.
  std::vector<std::uint8_t> data(stationary ? 80 : 90, ' ');
  data[0] = 'F';
  // Length of what follows the two-byte header: 78 or 88.
  data[1] = static_cast<std::uint8_t>(data.size() - 2);
  PutText(data, 2, config.brand);
  // The other models are named by their tens digit: 530 gives "VOX53" and 520 gives "VOX52".
  PutText(data, 7, stationary ? "VOX70" : "VOX5" + std::to_string(config.model / 10 % 10));
  PutText(data, 12, "H0100");
  data[17] = 0xD7;
  // A second length byte, counting from offset 19: 61 or 71.
  data[18] = static_cast<std::uint8_t>(data.size() - 19);
  PutText(data, 19, config.serial.substr(0, 16));
  if (config.brand == "DEZRV") PutText(data, 40, "ZORVEL");
  PutText(data, 50, Triple(firmware));
  char number[8];
  // The build number keeps its last five digits, zero-padded, so 123 gives "00123".
  std::snprintf(number, sizeof number, "%05u", build % 100000);
  PutText(data, 68, number);
  // Only models other than 7000 carry the loader version, at offsets 73 to 81.
  if (!stationary) PutText(data, 73, Triple(loader));
  return data;
}

}  // namespace sim
