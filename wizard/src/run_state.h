// The bookkeeping of one upgrade run, shared by the check chain that starts it,
// the run monitor that follows it and the device-change handling that can
// conclude it when the terminal comes back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wizard {

// Timers of the main dialog while a run is monitored.
inline constexpr int POLL_TIMER = 1;
inline constexpr int SPINNER_TIMER = 2;
inline constexpr int VERSION_RETRY_TIMER = 3;
inline constexpr int POLL_PERIOD_MS = 5;
inline constexpr int SPINNER_PERIOD_MS = 250;
inline constexpr int VERSION_RETRY_MS = 30000;

// Set at the start of every run (the chain's first step).
struct RunValues {
  std::string savedMessage;  // outcome kept while the version check waits
  int versionRetryCount = 0;
  std::uint32_t failedStatus = 0;
  bool installationStarted = false;  // the download reached 100 %
  bool versionShown = false;         // the version check after the run is concluded
  std::uint16_t expectedFirmwareBcd = 0;
  std::uint16_t expectedLoaderBcd = 0;
  std::uint16_t terminalFirmwareBcdAfter = 0;
  std::uint16_t terminalLoaderBcdAfter = 0;
  std::string outcome;  // the outcome message of the run that just ended
};

// What the monitor has already shown of the running transfer.
struct MonitorState {
  bool prepareShown = false;
  bool pinShown = false;
  bool uploadShown = false;
  bool downloadShown = false;
  bool manifestationRunning = false;
  bool animating = false;  // installation text typed by the spinner timer
  std::uint32_t lastPinHint = 0;
  int lastDownloadPercent = 0;
  int lastManifestationPercent = 0;
  double manifestationTicks = 0.0;
  std::string typewriterText;
  std::size_t typewriterIndex = 0;
  int spinnerCounter = 4;
};

}  // namespace wizard
