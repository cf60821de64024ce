/*
 * Reads a simulated terminal as the wizard's device page does and fills a TerminalView.
 * SeeTerminal first takes the listed product name, whose source depends on the attachment: a
 * driver string descriptor, the network adapter's product text or a CT-API descriptor command. A
 * name containing "V " is parsed as a dotted-version name; QueryVersions then gathers versions
 * from descriptors and manufacturer data, and ApplyTerminalVersions merges everything into the
 * chain values, keeping the first error found.
 */
#include "terminal_view.h"

#include <vector>

#include "PXTDFUUpgrade.h"
#include "platform/devices/driver_contract.h"
#include "platform/text/letter_case.h"
#include "pxtdfu/testing/library_seams.h"
#include "sim/terminal_driver.h"

namespace demo_test {
namespace {

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The low byte of each UTF-16 unit, as the library narrows string descriptors.
std::string Narrow(const std::vector<std::uint8_t>& descriptor) {
  std::string text;
  // Starts after the two header bytes and stops at the length in byte 0 or at the end of the data,
  // whichever comes first: 06 03 'A' 00 'B' 00 yields "AB".
  for (std::size_t i = 2; i + 1 < descriptor.size() && i < descriptor[0]; i += 2)
    text += static_cast<char>(descriptor[i]);
  return text;
}

bool Valid(const std::vector<std::uint8_t>& answer) {
  // More than two bytes are required, so a bare 90 00 counts as invalid; Data relies on this when
  // it drops the status word.
  return answer.size() > 2 && answer[answer.size() - 2] == 0x90 && answer.back() == 0x00;
}

std::vector<std::uint8_t> Data(std::vector<std::uint8_t> answer) {
  answer.resize(answer.size() - 2);
  return answer;
}

std::vector<std::uint8_t> CtApi(sim::Terminal& t, std::uint8_t ins, std::uint8_t p2) {
  return t.HandleCtApiCommand({0x20, ins, 0x00, p2, 0x00});
}

// One read through the terminal's driver, on a handle of its own.
std::vector<std::uint8_t> DriverRead(sim::Terminal& t, std::uint32_t code, std::vector<std::uint8_t> input) {
  const sim::DriverReply reply = sim::TerminalDriver(t).Request(code, input, 255);
  return reply.error == 0 ? reply.output : std::vector<std::uint8_t>{};
}

std::uint16_t BcdDevice(const std::vector<std::uint8_t>& deviceDescriptor) {
  // bcdDevice sits at bytes 12 and 13 of a device descriptor, least significant first; anything
  // shorter gives 0.
  return deviceDescriptor.size() < 14 ? 0 : static_cast<std::uint16_t>(deviceDescriptor[12] | deviceDescriptor[13] << 8);
}

std::uint16_t BcdFromProduct(const std::vector<std::uint8_t>& descriptor) {
  return pxt::ParseBcdVersion(descriptor.data(), static_cast<std::uint32_t>(descriptor.size()));
}

// GET STATUS as the CT-API version query reads it: the data as text and the
// model code from the series character and model digit.
std::int32_t ReadManufacturerData(sim::Terminal& t, std::string* text) {
  const std::vector<std::uint8_t> answer = CtApi(t, 0x13, 0x46);
  text->clear();
  // An answer of at least 14 bytes leaves at least 12 data bytes, so the series and model
  // characters at 10 and 11 can be read.
  if (answer.size() < 14 || !Valid(answer)) return 0;
  const std::vector<std::uint8_t> data = Data(answer);
  // c_str() cuts the text at the first NUL byte.
  if (data.size() < 130) *text = std::string(data.begin(), data.end()).c_str();
  const char series = static_cast<char>(data[10]), digit = static_cast<char>(data[11]);
  if (series == '7') return 7000;
  if (series != '5') return 0;
  return digit == '2' ? 520 : digit == '3' ? 530 : 500;
}

// A dotted-version name: maker id, model word, three-part versions after "V "
// and "V." and the mode word. Returns what is missing, empty when complete.
std::string ReadDottedName(const std::string& name, ChainTerminal* v) {
  if (Contains(name, "NOVTM"))
    v->partnerBrand = false;
  else if (Contains(name, "DEZRV"))
    v->partnerBrand = true;
  else
    return "no maker id in \"" + name + "\"";
  if (Contains(name, "VOXA 53"))
    v->deviceTypeCode = 530;
  else if (Contains(name, "VOXA 52"))
    v->deviceTypeCode = 520;
  else
    return "no model word in \"" + name + "\"";
  std::uint32_t a = 0, b = 0, aThree = 0, bThree = 0;
  // Both parses must succeed with three parts each; which of the two is firmware and which loader
  // depends on the mode word below.
  if (pxt::ParseDottedVersion(name.c_str(), "V ", &a, &aThree) != 0 || aThree != 1 ||
      pxt::ParseDottedVersion(name.c_str(), "V.", &b, &bThree) != 0 || bThree != 1)
    return "no three-part versions after \"V \" and \"V.\" in \"" + name + "\"";
  if (Contains(name, "RTM")) {
    v->terminalFirmwareDotted = a;
    v->terminalLoaderDotted = b;
  } else if (Contains(name, "DFU")) {
    v->terminalLoaderDotted = a;
    v->terminalFirmwareDotted = b;
    v->terminalInDfuMode = true;
  } else {
    return "no mode word in \"" + name + "\"";
  }
  return {};
}

bool HasPartnerWord(const std::string& data) {
  const std::string upper = platform::ToUpperText(data);
  // The word counts only from offset 17 onward, so data of 17 bytes or less never matches;
  // searching upper-cased text ignores letter case.
  return upper.size() > 17 && upper.find("ZORVEL", 17) != std::string::npos;
}

}  // namespace

std::string ListedName(sim::Terminal& terminal) {
  switch (terminal.Config().attach) {
    case sim::AttachKind::Driver:
      return Narrow(DriverRead(terminal, IOCTL_DFU_GET_STRING_DESCRIPTOR, {2}));
    case sim::AttachKind::Network:
      return terminal.CurrentProduct();  // the adapter's device description
    case sim::AttachKind::Com: {
      // Without a valid answer the fixed text is listed; it holds no "V ", so the terminal is then
      // read as not dotted.
      const std::vector<std::uint8_t> answer = CtApi(terminal, 0x71, 2);
      return Valid(answer) ? Narrow(Data(answer)) : "No product information!";
    }
  }
  return {};
}

ReportedVersions QueryVersions(sim::Terminal& terminal, std::string* manufacturerData) {
  ReportedVersions r;
  if (terminal.Config().attach == sim::AttachKind::Driver) {
    r.firmwareVersion = BcdDevice(DriverRead(terminal, IOCTL_DFU_GET_DEVICE_DESCRIPTOR, {}));
    const std::vector<std::uint8_t> product = DriverRead(terminal, IOCTL_DFU_GET_STRING_DESCRIPTOR, {2});
    if (product.empty())
      r.loaderVersion = 0xFFFFFFFFu;
    else
      r.firmwareVersion = BcdFromProduct(product);
    return r;
  }
  const std::vector<std::uint8_t> device = CtApi(terminal, 0x71, 1);
  const std::vector<std::uint8_t> product = CtApi(terminal, 0x71, 2);
  // An invalid device answer gives firmware 0, an invalid product answer loader 0xFFFF.
  r.firmwareVersion = Valid(device) ? BcdDevice(Data(device)) : 0;
  r.loaderVersion = Valid(product) ? BcdFromProduct(Data(product)) : 0xFFFF;
  const std::int32_t readCode = ReadManufacturerData(terminal, manufacturerData);
  std::uint32_t firmware = 0, loader = 0, number = 0;
  std::int32_t code = 0;
  // When the manufacturer data parses, its versions replace the descriptor ones and are marked
  // dotted by adding DOTTED_VERSION_FLAG; otherwise the model code from ReadManufacturerData is
  // kept.
  if (pxt::ParseManufacturerData(manufacturerData->c_str(), &firmware, &loader, &number, &code) == 0) {
    r.deviceType = code;
    r.firmwareVersion = firmware + DOTTED_VERSION_FLAG;
    r.loaderVersion = loader + DOTTED_VERSION_FLAG;
  } else {
    r.deviceType = readCode;
  }
  return r;
}

TerminalView SeeTerminal(sim::Terminal& terminal) {
  TerminalView view;
  ChainTerminal& v = view.values;
  v.productText = ListedName(terminal);
  // Matching on upper-cased text makes the "V " test and every dotted-name word ignore letter
  // case.
  const std::string name = platform::ToUpperText(v.productText);
  v.dottedTerminal = Contains(name, "V ");
  if (v.dottedTerminal) view.error = ReadDottedName(name, &v);
  view.reported = QueryVersions(terminal, &v.manufacturerData);
  // Dotted names take the brand from their maker id; only other terminals take it from the
  // manufacturer data.
  if (!v.dottedTerminal) v.partnerBrand = HasPartnerWord(v.manufacturerData);
  std::string versionLine;
  // A version error is recorded only when the name parse found none, so the first problem found is
  // the one reported.
  if (ApplyTerminalVersions(view.reported, &v, &versionLine) != 0 && view.error.empty())
    view.error = "the reported firmware version is not BCD";
  return view;
}

}  // namespace demo_test
