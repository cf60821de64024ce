// GetwBCDDeviceFWVersion: a terminal's firmware and loader versions, device
// type, CT-API terminal number and manufacturer data, from the first of four
// sources that finds it.
#include <array>
#include <cstring>
#include <new>
#include <string>

#include "PXTDFUUpgrade.h"
#include "ctapi_lookup.h"
#include "device_id.h"
#include "driver_lookup.h"
#include "driver_requests.h"
#include "interface_walk.h"
#include "platform/devices/driver_contract.h"
#include "string_descriptor.h"
#include "terminal_commands.h"
#include "upgrade_errors.h"

namespace pxt {

namespace {

// Written to a version output when a source finds the terminal but no version for it.
constexpr std::uint32_t kNoVersion = 0xFFFFFFFFu;
// Returned before any lookup when an output pointer is null; it has the same bits as kNoVersion
// but is a return value, not an output.
constexpr std::uint32_t kBadOutput = 0xFFFFFFFFu;
constexpr std::size_t kProductTextCapacity = 127;

// The caller's five output buffers. Each source writes into them directly, and a later source runs
// only when the earlier ones report nothing found.
struct VersionOutputs {
  std::uint32_t* firmwareVersion;
  std::uint32_t* loaderVersion;
  std::int32_t* deviceType;
  std::uint16_t* terminalNumber;
  char* manufacturerData;
};

bool ReadProductDescriptor(DeviceRef device, const std::uint8_t* deviceDescriptor,
                           std::array<std::uint8_t, kStringDescriptorCapacity>& product) {
  return !DfuGetStringDescriptor(device, DescriptorProductIndex(deviceDescriptor), product.data());
}

// Source 1: the vendor driver in normal operation.
bool QueryDriverNormal(const DeviceIdKey& id, const VersionOutputs& out) {
  std::array<std::uint8_t, kDeviceDescriptorSize> descriptor{};
  const std::uint16_t anyProduct = kAnyProductId;
  const DeviceOwner device = OpenDriverDevice(VOXA_GUID_SMARTCARD_READER, &anyProduct, id.text, descriptor.data());
  if (!device.IsOpen()) return false;
  *out.firmwareVersion = DescriptorBcdDevice(descriptor.data());
  std::array<std::uint8_t, kStringDescriptorCapacity> product{};
  if (ReadProductDescriptor(device, descriptor.data(), product)) {
    *out.firmwareVersion = ParseBcdVersion(product.data(), static_cast<std::uint32_t>(product.size()));
  } else {
    *out.loaderVersion = kNoVersion;
  }
  *out.terminalNumber = 0;
  return true;
}

void WriteParsedVersions(std::uint32_t firmware, std::uint32_t loader, std::int32_t type, const VersionOutputs& out) {
  *out.deviceType = type;
  *out.firmwareVersion = firmware + DOTTED_VERSION_FLAG;
  *out.loaderVersion = loader + DOTTED_VERSION_FLAG;
}

// Source 2: a CT-API terminal that reports the serial number itself.
bool QueryCtApiBySerial(const DeviceIdKey& id, const VersionOutputs& out) {
  std::array<std::uint8_t, kDeviceDescriptorSize> descriptor{};
  std::array<std::uint8_t, kDfuFunctionalDescriptorSize> dfu{};
  std::array<std::uint8_t, kStringDescriptorCapacity> product{};
  const std::uint16_t anyProduct = kAnyProductId;
  // A negative result means no terminal matches the id. Otherwise it is the CT-API terminal
  // number, and the three buffers hold the terminal's device descriptor, DFU functional descriptor
  // and product string.
  const std::int32_t terminal = FindCtApiTerminal(VOXA_GUID_USB_DEVICE, &anyProduct, id.text, descriptor.data(),
                                                  dfu.data(), product.data());
  if (terminal < 0) return false;
  const auto terminalNumber = static_cast<std::uint16_t>(terminal);
  *out.terminalNumber = terminalNumber;
  *out.firmwareVersion = DescriptorBcdDevice(descriptor.data());
  *out.loaderVersion = ParseBcdVersion(product.data(), static_cast<std::uint32_t>(product.size()));

  std::int32_t readType = 0;
  // Unreadable manufacturer data still counts as found: the descriptor versions stay, with device
  // type 0.
  if (ReadManufacturerDataAndType(terminalNumber, &readType, out.manufacturerData) != 0) {
    *out.deviceType = 0;
    return true;
  }
  std::uint32_t firmware = 0, loader = 0, number = 0;
  std::int32_t type = 0;
  // Versions parsed from the manufacturer data win over the descriptors. When the data does not
  // parse, the descriptor versions stay and the type the terminal reported is used.
  if (ParseManufacturerData(out.manufacturerData, &firmware, &loader, &number, &type) == 0) {
    WriteParsedVersions(firmware, loader, type, out);
  } else {
    *out.deviceType = readType;
  }
  return true;
}

// The model from the terminal type's last two characters, for data that carries no versions.
std::int32_t DeviceTypeFromTypeCharacters(const char* manufacturerData) {
  // Needs more than 13 characters and reads positions 10 and 11. '7' gives 7000 whatever follows;
  // '5' then '2' gives 520, '5' then '3' gives 530, and '5' with anything else gives 500. Any
  // other series gives 0, and short data gives -1.
  if (std::strlen(manufacturerData) <= 13) return -1;
  const char series = manufacturerData[10];
  const char model = manufacturerData[11];
  if (series == '7') return 7000;
  if (series != '5') return 0;
  if (model == '2') return 520;
  if (model == '3') return 530;
  return 500;
}

enum class SourceResult { Found, NotFound };

// Source 3: a CT-API terminal known by the serial digits in its interface path.
SourceResult QueryCtApiByPath(const DeviceIdKey& id, const VersionOutputs& out) {
  const std::uint16_t anyProduct = kAnyProductId;
  const std::int32_t terminal = FindCtApiTerminalByPath(VOXA_GUID_USB_DEVICE, &anyProduct, id.text);
  if (terminal < 0) return SourceResult::NotFound;
  const auto terminalNumber = static_cast<std::uint16_t>(terminal);
  // Unreadable manufacturer data makes this source not found, so the DFU-mode driver is tried
  // next; the terminal number is written only after the read succeeds.
  if (ReadManufacturerData(terminalNumber, out.manufacturerData) != 0) return SourceResult::NotFound;
  *out.terminalNumber = terminalNumber;
  std::uint32_t firmware = 0, loader = 0, number = 0;
  std::int32_t type = 0;
  const int parsed = ParseManufacturerData(out.manufacturerData, &firmware, &loader, &number, &type);
  if (parsed == 0) {
    WriteParsedVersions(firmware, loader, type, out);
    return SourceResult::Found;
  }
  *out.firmwareVersion = kNoVersion;
  *out.loaderVersion = kNoVersion;
  *out.deviceType = parsed == -2 ? DeviceTypeFromTypeCharacters(out.manufacturerData) : 0;
  return SourceResult::Found;
}

// The product text's own "V " or "V." version. A brand word ending in V (the
// partner brand's DEZRV) puts a "V " before the version, so the version is
// looked for where the prefix is followed by a digit.
const char* VersionStart(const std::string& text, const char* prefix) {
  const std::size_t prefixLength = std::strlen(prefix);
  // Example with prefix "V " in "ABCV NAME V 1.02": the first match, at the brand's V, is followed
  // by 'N', so the search moves on to "V 1" and returns a pointer there. With no digit after any
  // match the first match is used, and with no match at all the whole text is used.
  std::size_t at = text.find(prefix);
  const std::size_t first = at;
  while (at != std::string::npos) {
    const std::size_t next = at + prefixLength;
    if (next < text.size() && text[next] >= '0' && text[next] <= '9') return text.c_str() + at;
    at = text.find(prefix, at + 1);
  }
  return first == std::string::npos ? text.c_str() : text.c_str() + first;
}

bool ParseProductVersion(const std::string& text, const char* prefix, std::uint32_t& value) {
  std::uint32_t threePart = 0;
  // ParseDottedVersion packs each number into a byte: "V.1.2.3" gives 0x010203 with threePart 1,
  // so the flag is added, while "V 1.2" gives 0x0102 and no flag.
  if (ParseDottedVersion(VersionStart(text, prefix), prefix, &value, &threePart) != 0) return false;
  if (threePart != 0) value += DOTTED_VERSION_FLAG;
  return true;
}

std::int32_t DfuModeDeviceType(const std::string& text) {
  // 53 is checked before 52. Only a brand-1 text with a known model gets one added, so 520 becomes
  // 521; text matching neither model gives 0.
  const int brand = text.find("NOVTM") != std::string::npos   ? 0
                    : text.find("DEZRV") != std::string::npos ? 1
                                                              : -1;
  std::int32_t code = 0;
  if (text.find("VOXA 53") != std::string::npos) {
    code = 530;
  } else if (text.find("VOXA 52") != std::string::npos) {
    code = 520;
  }
  if (code != 0 && brand == 1) code += 1;
  return code;
}

// Source 4: the vendor driver in DFU mode, versions from the product text.
bool QueryDriverDfuMode(const DeviceIdKey& id, const VersionOutputs& out) {
  std::array<std::uint8_t, kDeviceDescriptorSize> descriptor{};
  const std::uint16_t dfuProduct = VOXA_DFU_PRODUCT_ID;
  const DeviceOwner device = OpenDriverDevice(VOXA_GUID_VENDOR_DRIVER, &dfuProduct, id.text, descriptor.data());
  if (!device.IsOpen()) return false;
  std::array<std::uint8_t, kStringDescriptorCapacity> product{};
  // An unreadable product string makes this last source fail, so the query ends with a connect
  // error.
  if (!ReadProductDescriptor(device, descriptor.data(), product)) return false;

  std::string text = NarrowStringDescriptor(product.data(), product.size()).value_or(std::string());
  // The text ends at its first NUL or after 126 characters, whichever comes first (find gives npos
  // when there is no NUL). It is then upper-cased, so the prefixes and brand words match in any
  // case.
  text = ToUpperText(text.substr(0, std::min(text.find('\0'), kProductTextCapacity - 1)));
  if (text.find("V ") != std::string::npos) {
    std::uint32_t loader = 0, firmware = 0;
    // Both versions must parse before anything is written; if either fails, the source still
    // reports success. Example: "... V 1.02 ... V.2.5" gives loader 0x0102 and firmware 0x0205.
    if (ParseProductVersion(text, "V ", loader) && ParseProductVersion(text, "V.", firmware)) {
      *out.deviceType = DfuModeDeviceType(text);
      *out.firmwareVersion = firmware;
      *out.loaderVersion = loader;
    }
  } else {
    *out.deviceType = 0;
    *out.firmwareVersion = ParseBcdVersion(product.data(), static_cast<std::uint32_t>(product.size()));
    *out.loaderVersion = DescriptorBcdDevice(descriptor.data());
  }
  *out.terminalNumber = 0;
  return true;
}

// Sources are tried in this fixed order, and the first one that finds the terminal ends the query
// with no error; when all four miss, the result is UpgradeError::Connect.
std::error_code QueryVersions(const DeviceIdKey& id, const VersionOutputs& out) {
  if (QueryDriverNormal(id, out) || QueryCtApiBySerial(id, out)) return {};
  if (QueryCtApiByPath(id, out) == SourceResult::Found) return {};
  if (QueryDriverDfuMode(id, out)) return {};
  return UpgradeError::Connect;
}

}  // namespace

}  // namespace pxt

extern "C" PXT_EXPORT uint32_t PXT_API GetwBCDDeviceFWVersion(const char* deviceId, uint32_t deviceIdLength,
                                                              uint32_t* firmwareVersion, uint32_t* loaderVersion,
                                                              int32_t* deviceType, uint16_t* terminalNumber,
                                                              char* manufacturerData) {
  // A null output fails at once, before the id is checked or any device is touched.
  if (firmwareVersion == nullptr || loaderVersion == nullptr || deviceType == nullptr || terminalNumber == nullptr ||
      manufacturerData == nullptr) {
    return pxt::kBadOutput;
  }
  pxt::DeviceIdKey id;
  if (const std::error_code error = pxt::NormaliseDeviceId(deviceId, deviceIdLength, id)) {
    return pxt::ExportedCode(error);
  }
  try {
    return pxt::ExportedCode(
        pxt::QueryVersions(id, {firmwareVersion, loaderVersion, deviceType, terminalNumber, manufacturerData}));
  } catch (const std::bad_alloc&) {
    return pxt::ExportedCode(pxt::UpgradeError::Host);
  }
}
