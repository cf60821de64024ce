// One simulated terminal: application mode (descriptors, DFU run-time
// requests, CT-API commands) and DFU mode (the DFU 1.1 state machine), leaving
// and rejoining the bus, and the oracle records of what a host did to it. Its
// USB side is the only way in besides CT-API: driver requests come through
// its driver, TerminalDriver (terminal_driver.h).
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

struct RequestRecord {
  std::uint64_t atMs = 0;
  std::string text;  // e.g. "DNLOAD 1024", "GETSTATUS", "CTAPI 20 13 00 46 00"; " STALL" when stalled
};

class Terminal {
 public:
  explicit Terminal(TerminalConfig config);

  const TerminalConfig& Config() const { return config_; }
  Presence CurrentPresence() const { return presence_; }

  void LogRequest(const std::string& text);

  // One CT-API command; the answer is the data followed by SW1 SW2. Empty when
  // the terminal is not reachable over CT-API (absent, or in DFU mode).
  std::vector<std::uint8_t> HandleCtApiCommand(const std::vector<std::uint8_t>& command);
  bool CtApiReachable() const;

  // The terminal at the USB level (terminal_usb.cpp), the one way in for
  // every host: one control transfer on its default pipe (driverTag is
  // appended to the record of a DNLOAD or UPLOAD, naming the driver request
  // it served), a reset of its port, and the DFU interface number.
  platform::UsbTransfer UsbControl(const platform::UsbSetup& setup, const std::vector<std::uint8_t>& outData,
                                   const std::string& driverTag = "");
  void UsbPortReset();
  std::uint16_t DfuInterfaceNumber() const;

  // What the scenario gives the terminal's driver (TerminalDriver): its
  // information block, and the system error a failRequests entry gives the
  // request of this name now (counted per name), if any.
  std::vector<std::uint8_t> DriverInformation();
  std::optional<std::uint32_t> InjectedFailure(const std::string& requestName);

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
  // Request decoding (terminal_usb.cpp).
  platform::UsbTransfer UsbStandardRequest(const platform::UsbSetup& setup, std::string& logText);
  platform::UsbTransfer UsbDfuRequest(const platform::UsbSetup& setup, const std::vector<std::uint8_t>& outData,
                                      std::string& logText);
  platform::UsbTransfer UsbDetach(const platform::UsbSetup& setup, std::string& logText);
  platform::UsbTransfer UsbDetachAnswer(const platform::UsbSetup& setup, std::string& logText);
  platform::UsbTransfer StringDescriptor(std::uint8_t index, std::string& logText) const;

  // The DFU 1.1 state rules (terminal_dfu.cpp; the detach answer in terminal.cpp).
  platform::UsbTransfer DetachAnswer(std::uint16_t hostTimeout, std::string& logText);
  platform::UsbTransfer DfuGetStatus();
  platform::UsbTransfer Abort();
  platform::UsbTransfer Download(const std::vector<std::uint8_t>& data, std::string& logText);
  platform::UsbTransfer Upload(std::uint16_t length);
  // A request the current state does not allow.
  platform::UsbTransfer Stall();
  std::vector<std::uint8_t> StatusReply(std::uint32_t pollTimeout) const;

  std::uint16_t NextDetachAnswer();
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
