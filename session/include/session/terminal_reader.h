// Everything a session learns about one terminal, read in one place: the
// device list, the kind of terminal its product name tells, its versions,
// model and brand, and the version query with its fix-ups.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/device_exports.h"

namespace session {

inline constexpr std::uint32_t VERSION_MISSING = 0xFFFFFFFFu;
// The terminal number of a terminal attached as a network adapter.
inline constexpr std::uint16_t NETWORK_TERMINAL_NUMBER = 0x4600;

// One terminal as the device library lists it.
struct ListedTerminal {
  std::string product;  // as reported
  std::string deviceId;
  // A terminal running its loader whose name carries no dotted version
  // ("DFU" without "V "), as after an interrupted transfer: it reports no
  // version and can only take a package's firmware.
  bool waitsInLoader = false;
};

enum class Attachment { Driver, Network, ComPort };
const char* AttachmentName(Attachment attachment);  // "driver", "network", "com"

// The terminal values the device page fills and the check chain updates.
struct TerminalReading {
  std::string deviceId;
  std::string product;
  bool dottedTerminal = false;
  bool terminalInDfuMode = false;
  // Waits in its loader for firmware: the checks that need versions are
  // passed over, the product and image checks are not.
  bool waitsInLoader = false;
  bool partnerBrand = false;
  std::int32_t deviceTypeCode = 0;
  std::uint32_t terminalFirmwareDotted = 0;
  std::uint32_t terminalLoaderDotted = 0;
  std::string terminalFirmwareText;
  std::string terminalLoaderText;
  std::uint16_t terminalFirmwareBcd = 0;
  std::uint16_t terminalLoaderBcd = 0;
  std::uint32_t terminalBuildNumber = 0;
  std::array<char, 130> manufacturerData{};
  std::uint16_t terminalNumber = 0xFFFF;
  std::string versionRow;  // "V 3.5.1 + Loader V 1.0.4", "V3.20", ...
  std::uint32_t queryResult = 0;  // the version query's result; 0 when none was asked

  Attachment attachment() const;
};

// The version query's answer. The outputs were 0 before the call, so what a
// source does not name stays 0.
struct VersionAnswer {
  std::uint32_t code = 0;
  std::uint32_t firmware = 0;
  std::uint32_t loader = 0;
  std::int32_t deviceType = 0;

  // A version came back: result 0 and not both versions missing.
  bool HasVersion() const { return code == 0 && !(firmware == VERSION_MISSING && loader == VERSION_MISSING); }
  bool Dotted() const { return ((firmware | loader) & DOTTED_VERSION_FLAG) != 0; }
};

// Whether a listed device id names the terminal: the chosen id occurs in it,
// ignoring letter case. The one match rule of every lookup by id.
bool DeviceIdMatches(std::string_view listedId, std::string_view deviceId);

// 1 when "zorvel" (any letter case) starts at an offset from 17 to 128 of the
// manufacturer data (at most 129 characters), else 0.
int FindPartnerBrand(const char* manufacturerData);

class TerminalReader {
 public:
  explicit TerminalReader(DeviceExports exports) : exports_(exports) {}

  // Every terminal the library lists, in its order; empty when the library
  // fails.
  std::vector<ListedTerminal> List() const;
  // The first listed terminal whose id matches.
  std::optional<ListedTerminal> Find(std::string_view deviceId) const;

  // The device page's reading of a selected terminal into *values: a dotted
  // name is read from the name, any other terminal is asked. Values read
  // before a failure stay. False when the versions cannot be established.
  // A terminal waiting in its loader has none to establish: its maker and
  // model come from its name, it is marked in DFU mode, and the reading
  // succeeds.
  bool Read(const ListedTerminal& terminal, TerminalReading* values) const;

  // The version query as it is, into the reading's terminal number and
  // manufacturer data.
  VersionAnswer Query(TerminalReading* values) const;
  // The version query after a run. A dotted-version terminal under the vendor
  // driver reports BCD values from its product text; the versions of its
  // listed name stand in (with the dotted flag, and the brand in the code).
  VersionAnswer QueryAfterRun(TerminalReading* values) const;
  // Takes a version answer after a run into the values: dotted or BCD
  // versions and their texts, the model (odd dotted codes are the partner
  // brand's). False when the answer holds no version.
  bool TakeAnswerAfterRun(const VersionAnswer& answer, TerminalReading* values) const;

  // GetDFUAttributes; *attributes 0 when it wrote none.
  std::uint32_t Attributes(std::string_view deviceId, std::uint32_t* attributes) const;

  const DeviceExports& exports() const { return exports_; }

 private:
  bool ReadDottedTerminal(const std::string& upperName, TerminalReading* values) const;
  bool ReadBcdTerminal(TerminalReading* values) const;
  bool ReadLoaderTerminal(const std::string& upperName, TerminalReading* values) const;

  DeviceExports exports_;
};

// Builds a 16-byte device id buffer (NUL-padded) for the exports.
std::array<char, 17> DeviceIdBuffer(std::string_view deviceId);

}  // namespace session
