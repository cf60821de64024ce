// One simulated terminal together with its kernel driver: application mode
// (descriptors, DFU run-time requests, CT-API commands) and DFU mode (the DFU
// 1.1 state machine), leaving and rejoining the bus, and the oracle records of
// what a host did to it.
//
// Not thread-safe: the VirtualBus serialises every call. Time comes from
// platform::NowMs(); transitions that fall due without a request (detach
// timeout, end of manifestation, coming back on the bus) are applied by
// Advance(), which the bus calls before every request and from its timer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/devices/error_codes.h"
#include "platform/devices/usb_device_port.h"
#include "sim/terminal_config.h"

namespace sim {

enum class Mode { Application, Dfu };

struct Presence {
  bool present = true;
  Mode mode = Mode::Application;
  std::uint64_t generation = 0;  // grows each time the terminal leaves the bus
  bool operator==(const Presence&) const = default;
};

struct DriverReply {
  std::uint32_t error = 0;            // 0 or a Windows system error code
  std::vector<std::uint8_t> output;   // the bytes the driver returned
};

struct RequestRecord {
  std::uint64_t atMs = 0;
  std::string text;  // e.g. "DNLOAD 1024", "GETSTATUS", "CTAPI 20 13 00 46 00"; " STALL" when stalled
};

// Windows codes the simulated driver answers with.
inline constexpr std::uint32_t kErrorInvalidFunction = platform::ERROR_INVALID_FUNCTION;
inline constexpr std::uint32_t kErrorGenFailure = platform::ERROR_GEN_FAILURE;  // the request stalled on the USB
inline constexpr std::uint32_t kErrorInvalidParameter = platform::ERROR_INVALID_PARAMETER;
inline constexpr std::uint32_t kErrorNotConnected = platform::ERROR_DEVICE_NOT_CONNECTED;

class Terminal {
 public:
  explicit Terminal(TerminalConfig config);

  const TerminalConfig& Config() const { return config_; }
  Presence CurrentPresence() const { return presence_; }

  // One request of the terminal's driver (codes of platform/devices/driver_contract.h). The
  // removal-event registration is the bus's business; it only logs it here.
  DriverReply DriverRequest(std::uint32_t code, const std::vector<std::uint8_t>& input,
                            std::uint32_t outputCapacity);
  void LogRequest(const std::string& text);

  // One CT-API command; the answer is the data followed by SW1 SW2. Empty when
  // the terminal is not reachable over CT-API (absent, or in DFU mode).
  std::vector<std::uint8_t> HandleCtApiCommand(const std::vector<std::uint8_t>& command);
  bool CtApiReachable() const;

  // The terminal at the USB level (terminal_usb.cpp): one control transfer
  // on its default pipe (driverTag is appended to the record of a DNLOAD or
  // UPLOAD, naming the driver request it served), a reset of its port, the
  // DFU interface number, and the information block of its driver.
  platform::UsbTransfer UsbControl(const platform::UsbSetup& setup, const std::vector<std::uint8_t>& outData,
                                   const std::string& driverTag = "");
  void UsbPortReset();
  // A failure the scenario's failRequests give the terminal's driver for this
  // request now (counted per request name; logged): the request then never
  // reaches the terminal. Asked by the bus before it carries a request.
  std::optional<std::uint32_t> DriverFailure(std::uint32_t code, std::uint32_t inputLength,
                                             std::uint32_t outputCapacity);
  std::uint16_t DfuInterfaceNumber() const;
  std::vector<std::uint8_t> DriverInformation();

  // Applies every transition due at platform::NowMs().
  void Advance();
  // When the next timed transition falls due, if any.
  std::optional<std::uint64_t> NextDueMs() const;

  // Power: unplug takes it off the bus for good; plug brings it back (in
  // application mode when its firmware is valid, else in dfuERROR). False
  // when it is already in the asked condition.
  bool Unplug();
  bool Plug();

  // What the bus publishes.
  std::uint16_t CurrentProductId() const;
  std::uint16_t CurrentBcdDevice() const;
  std::string CurrentProduct() const;
  bool PresentsSerial() const;  // iSerialNumber is not 0
  std::string CurrentSerial() const;  // "" when it presents none

  // Oracle records.
  std::uint8_t State() const { return state_; }
  std::uint8_t Status() const { return status_; }
  const Version& Firmware() const { return firmware_; }
  const Version& Loader() const { return loader_; }
  std::uint32_t Build() const { return build_; }
  const std::vector<RequestRecord>& Requests() const { return requests_; }
  std::uint32_t PacingViolations() const { return pacingViolations_; }
  std::uint32_t Stalls() const { return stalls_; }
  std::uint32_t Uploads() const { return uploads_; }
  const std::vector<std::uint8_t>& LastDownload() const { return lastDownload_; }
  bool HasCompleteDownload() const { return hasDownload_; }
  const std::vector<std::uint8_t>& CurrentImage() const { return image_; }
  std::vector<std::uint8_t> ManufacturerData() const;

  // One JSON object: mode, dfuState, firmware, loader, bcdDevice, product,
  // downloadedBytes, downloadSha256, uploads, pacingViolations, requests, ...
  std::string StateJson() const;

 private:
  DriverReply DfuRequest(std::uint32_t code, const std::vector<std::uint8_t>& input, std::uint32_t outputCapacity,
                         std::string& logText);
  DriverReply ApplicationRequest(std::uint32_t code, const std::vector<std::uint8_t>& input, std::string& logText);
  DriverReply Detach(const std::vector<std::uint8_t>& input, std::string& logText);
  DriverReply DfuGetStatus();
  DriverReply Abort();
  DriverReply Download(const std::vector<std::uint8_t>& input, std::string& logText);
  DriverReply Upload(std::uint32_t length);
  DriverReply Stall();
  DriverReply StringDescriptor(const std::vector<std::uint8_t>& input, std::string& logText) const;
  std::vector<std::uint8_t> StatusReply(std::uint32_t pollTimeout) const;

  std::uint16_t NextDetachAnswer();
  // The system error a failRequests entry gives this request now, if any.
  std::optional<std::uint32_t> InjectedFailure(const std::string& requestName);
  platform::UsbTransfer UsbStandardRequest(const platform::UsbSetup& setup, std::string& logText);
  platform::UsbTransfer UsbDfuRequest(const platform::UsbSetup& setup, const std::vector<std::uint8_t>& outData,
                                      std::string& logText);
  platform::UsbTransfer UsbDetach(const platform::UsbSetup& setup, std::string& logText);
  platform::UsbTransfer UsbDetachAnswer(const platform::UsbSetup& setup, std::string& logText);
  DriverReply CommonRequest(std::uint32_t code, const std::vector<std::uint8_t>& input, std::string& logText);
  // hostTimeoutMs: the wTimeout of the DETACH, which the terminal honours up
  // to its own wDetachTimeOut.
  void AcceptLeaveRequest(bool leaveNow, std::uint64_t now, std::uint32_t hostTimeoutMs);
  void BusReset(std::uint64_t now);
  // Takes the terminal off the bus; it comes back at returnAt as SetReturn said.
  void Leave(std::optional<std::uint64_t> returnAt);
  void SetReturn(Mode mode, std::uint8_t state, std::uint8_t status);
  void SetReturnAfterReset();
  void Return();
  void EndManifestation();
  bool ZeroBytesFor(const std::string& requestName) const;

  TerminalConfig config_;
  Presence presence_;
  std::uint8_t state_ = 0;
  std::uint8_t status_ = 0;
  bool firmwareValid_ = true;
  Version firmware_;
  Version loader_;
  std::uint32_t build_ = 0;
  std::uint16_t bcdDevice_ = 0;
  std::vector<std::uint8_t> image_;

  std::size_t detachAnswerIndex_ = 0;
  std::optional<std::uint64_t> appDetachDeadline_;
  std::optional<std::uint64_t> leaveAt_;
  std::optional<std::uint64_t> returnAt_;
  // How the terminal comes back when it rejoins the bus.
  Mode returnMode_ = Mode::Dfu;
  std::uint8_t returnState_ = 2;
  std::uint8_t returnStatus_ = 0;

  // DFU transfer.
  std::vector<std::uint8_t> downloadBuffer_;
  std::uint32_t blocksReceived_ = 0;
  bool blockPending_ = false;  // a block waits for its status poll
  std::uint64_t busyUntil_ = 0;
  std::uint64_t manifestUntil_ = 0;
  std::uint64_t pollDeadline_ = 0;  // the host must not ask anything before this
  bool manifested_ = false;
  std::optional<std::uint8_t> failedManifestStatus_;
  std::size_t uploadOffset_ = 0;
  std::uint32_t uploadBlocks_ = 0;  // upload requests of the current upload
  std::map<std::string, std::uint32_t> requestCounts_;  // per request name, for failRequests

  // Oracle.
  std::vector<RequestRecord> requests_;
  std::uint32_t pacingViolations_ = 0;
  std::uint32_t stalls_ = 0;
  std::uint32_t uploads_ = 0;
  std::vector<std::uint8_t> lastDownload_;
  bool hasDownload_ = false;
};

}  // namespace sim
