// What a scenario says about one simulated terminal: identity, versions, DFU
// capabilities, attachment and the faults it is told to show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// A firmware or loader version in the form the terminal reports it: BCD
// ("3.20": major and minor as two decimal digits each) or dotted ("3.5.1").
struct Version {
  bool dotted = false;
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  std::uint8_t patch = 0;

  // "3.20" (minor of at most two digits, each part below 100) or "3.5.1"
  // (each part below 256); nullopt for anything else.
  static std::optional<Version> Parse(const std::string& text);
  static Version FromBcd(std::uint16_t bcd);
  static Version FromDotted(std::uint32_t value);  // major bits 16-23, minor 8-15, patch 0-7

  // This version as a terminal of the given form reports it: a dotted
  // terminal reads BCD 3.21 as 3.21.0, a BCD terminal keeps major and minor
  // of 3.21.0 (3.21). nullopt when a part does not fit BCD (above 99).
  std::optional<Version> InForm(bool dottedForm) const;

  std::string Text() const;         // "3.20" or "3.5.1"
  std::string ProductText() const;  // as product strings carry it: "03.20" or "3.5.1"
  std::uint16_t Bcd() const;        // 0xMMmm; a dotted version gives its major and minor as BCD
  bool IsZero() const { return major == 0 && minor == 0 && patch == 0; }
  bool operator==(const Version&) const = default;
};

enum class AttachKind { Driver, Network, Com };

struct NetworkConfig {
  std::string instance = "0012";  // 4 characters of the adapter's driver key
  std::string netCfgInstanceId;   // "{...}"; generated from the instance when empty
  bool dhcp = true;
  std::string dhcpServer;               // dhcp: the terminal's own address
  std::vector<std::string> ipAddresses;  // fixed: the host's addresses; the terminal has the first + 1
  bool omitEnableDhcp = false;          // registry lacks EnableDHCP
};

struct DfuConfig {
  std::uint8_t attributes = 0x07;  // bmAttributes
  std::uint16_t transferSize = 1024;
  std::uint16_t detachTimeout = 1000;  // ms
  std::uint32_t pollTimeout = 10;      // ms, reported in dfuDNBUSY
  std::uint32_t manifestPollTimeout = 50;  // ms, reported in dfuMANIFEST
  std::uint32_t reenumerationDelay = 100;  // ms between leaving the bus and coming back
  std::uint16_t productId = 0xDF55;
  bool keepsSerial = true;
  std::string product;  // template; empty: generated
  std::optional<std::uint16_t> bcdDevice;
  std::uint8_t driverInfo = 1;  // byte 4 of the driver information block
  // A tolerant terminal that finishes manifestation while it answers the first
  // status poll: dfuIDLE at once, never dfuMANIFEST (DFU 1.1 allows 6 -> 2).
  bool manifestsAtOnce = false;
  // The first UPLOAD always leads to dfuUPLOAD-IDLE, a short one too; the
  // upload then ends with a further UPLOAD that returns nothing.
  bool strictUploadStates = false;
  // A bus reset in appIDLE re-enumerates the terminal in application mode,
  // as any USB device does; without it such a reset changes nothing.
  bool appResetReenumerates = false;
};

// A bStatus error reported after the given download block (0-based).
struct DownloadError {
  std::uint32_t block = 0;
  std::uint8_t status = 0;
};

struct StuckBusy {
  std::uint32_t block = 0;
  std::uint32_t pollTimeout = 0;
};

// A driver request that fails with a system error before it reaches the terminal.
struct FailedRequest {
  std::string request;  // GETSTATE, GETSTATUS, DETACH, BUS_RESET, CLRSTATUS, ABORT, DNLOAD, UPLOAD, ...
  std::uint32_t at = 0;  // 0-based count of that request
  std::uint32_t error = 31;
};

// A terminal that accepts the detach and leaves the bus at once (re-enumerates
// into DFU mode) before the request's status stage completes: the host never
// gets the answer but sees the device gone, or an I/O error.
enum class LeaveDuringDetach { No, Gone, IoError };

struct Faults {
  std::optional<DownloadError> errorAtBlock;
  std::optional<StuckBusy> stuckBusy;
  std::optional<std::uint32_t> removeAtBlock;
  bool removeDuringManifestation = false;
  std::optional<std::uint8_t> startState;  // 2..10: starts in DFU mode in that state
  std::uint8_t startStatus = 0;            // bStatus that goes with startState
  bool refuseDetach = false;               // every detach answered 69 00
  bool neverReturns = false;               // leaves after an accepted detach, never comes back
  std::optional<std::uint8_t> dfuAfterManifestation;  // comes back in DFU mode with this bStatus
  std::vector<std::string> zeroBytes;      // request names whose replies carry no bytes
  bool noProductString = false;            // iProduct 0
  bool unreadableProduct = false;          // reading the product string fails
  bool unreadableSerial = false;           // reading the serial string fails
  bool noFunctionalDescriptor = false;     // no DFU functional descriptor at all
  // Manifestation fails with this bStatus: dfuERROR, told at the next
  // GETSTATUS; after a reset the terminal comes back in dfuERROR with it.
  std::optional<std::uint8_t> manifestationError;
  std::optional<std::uint32_t> removeAtUploadBlock;  // unplugged when upload block n is asked for
  bool uploadNeverShort = false;           // every upload block is full: the image repeats for ever
  std::vector<FailedRequest> failRequests;
  LeaveDuringDetach leavesDuringDetach = LeaveDuringDetach::No;
  // In DFU mode the loader reports this serial number instead of the
  // terminal's own ("": none at all).
  std::optional<std::string> loaderSerial;
};

struct TerminalConfig {
  std::string name;
  std::string serial;  // empty: none
  AttachKind attach = AttachKind::Driver;
  unsigned comPort = 0;
  NetworkConfig network;
  std::string product;  // template; empty: generated
  std::uint16_t productId = 0x1300;
  std::optional<std::uint16_t> bcdDevice;
  Version firmware;
  Version loader;
  std::string brand = "NOVTM";
  unsigned model = 530;
  std::uint32_t build = 0;
  std::vector<std::uint8_t> manufacturerData;  // verbatim; empty: generated
  DfuConfig dfu;
  std::vector<std::uint16_t> detachAnswers{0x9000};  // 0 means "no answer"
  std::vector<std::uint8_t> image;                   // current firmware
  Faults faults;

  // Address the terminal answers CT-API over TCP on (network attachment).
  std::string NetworkTerminalAddress() const;
};

struct Scenario {
  std::vector<TerminalConfig> terminals;
};

// Status word that stands for "the terminal gives no answer".
inline constexpr std::uint16_t kNoAnswer = 0;
// No answer bytes either, but the terminal detaches: a plain DFU 1.1 DETACH,
// which has no data stage.
inline constexpr std::uint16_t kSilentDetach = 1;

}  // namespace sim
