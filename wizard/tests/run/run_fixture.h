// The whole wizard dialog on the scripted window against simulated terminals:
// a sim::VirtualBus installed in the process, the device library's core
// linked, the bus's device changes delivered to the dialog as the program
// does. Tests fire the dialog's timers themselves; they only give the
// library's transfer thread real time to run between two poll ticks.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "control_ids.h"
#include "platform/devices/device_bus.h"
#include "platform/ui/scripted_window.h"
#include "pxtdfu/testing/library_seams.h"
#include "resources.h"
#include "sim/virtual_bus.h"
#include "upgrade_dialog.h"

namespace wizard::runtest {

using platform::ui::ScriptedWindow;

// ---- Stand-ins a test may put in front of the library's exports ------------

struct StatusValues {
  std::uint32_t uploaded = 0;
  std::uint32_t percent = 0;
  std::uint32_t phase = 0;
  std::uint32_t status = 0;
};

// The status block a scripted transfer shows: the front value, which stays
// until the test moves on.
inline StatusValues& ScriptedStatus() {
  static StatusValues values;
  return values;
}

inline std::uint32_t ScriptedGetStatus(std::uint32_t* uploaded, std::uint32_t* percent, std::uint32_t* phase,
                                       std::uint32_t* status) {
  const StatusValues& v = ScriptedStatus();
  *uploaded = v.uploaded;
  *percent = v.percent;
  *phase = v.phase;
  *status = v.status;
  return 0;
}

// The scripted library's stop: counts the requests and answers as the
// library does where the test says so; a stop it takes ends the scripted
// run as the worker would (22 in the PIN dialogue, else 17: the terminal is
// gone).
struct ScriptedStopRecord {
  int requests = 0;
  std::uint32_t answer = 0;
};
inline ScriptedStopRecord& ScriptedStop() {
  static ScriptedStopRecord record;
  return record;
}

inline std::uint32_t ScriptedStopUpgrade() {
  ScriptedStopRecord& stop = ScriptedStop();
  ++stop.requests;
  if (stop.answer != 0) return stop.answer;
  StatusValues& status = ScriptedStatus();
  status.status = status.phase == UPG_PHASE_PIN_ENTRY ? UPG_ST_PIN_ABORTED : UPG_ST_DEVICE_LOST;
  return 0;
}

// A transfer start that the library accepted without sending anything.
inline std::uint32_t AcceptedStart(const char*, std::uint32_t, PackageEntry*, const char*) { return 0; }

// While set, the terminal does not answer version queries (it is restarting).
inline bool& VersionsWithheld() {
  static bool withheld = false;
  return withheld;
}

// When set, the versions the terminal reports after a scripted transfer
// (firmware, loader), in place of what it runs.
inline std::optional<std::pair<std::uint32_t, std::uint32_t>>& ScriptedVersions() {
  static std::optional<std::pair<std::uint32_t, std::uint32_t>> versions;
  return versions;
}

inline std::uint32_t VersionsUnlessWithheld(const char* id, std::uint32_t length, std::uint32_t* firmware,
                                            std::uint32_t* loader, std::int32_t* type, std::uint16_t* number,
                                            char* data) {
  if (VersionsWithheld()) return UPG_E_NO_DEVICE;
  const std::uint32_t result = ::GetwBCDDeviceFWVersion(id, length, firmware, loader, type, number, data);
  if (result == 0 && ScriptedVersions()) std::tie(*firmware, *loader) = *ScriptedVersions();
  return result;
}

// Device changes the dialog passed on to the library.
inline std::vector<std::string>& PassedPaths() {
  static std::vector<std::string> paths;
  return paths;
}

inline std::uint32_t RecordingConfigurationChange(std::uint32_t event, const void* data) {
  const auto* header = static_cast<const PxtDeviceInterfaceNotification*>(data);
  PassedPaths().push_back(header->name);
  return ::ConfigurationChange(event, data);
}

inline DeviceLibrary CoreLibrary() {
  DeviceLibrary library;
  library.listDevices = &::ListVOXADevices;
  library.getVersions = &VersionsUnlessWithheld;
  library.getAttributes = &::GetDFUAttributes;
  library.startUpgrade = &::PXTDeviceFirmwareUpgrade;
  library.getStatus = &::GetUpgradeStatus;
  library.configurationChange = &RecordingConfigurationChange;
  library.stopUpgrade = &::StopUpgrade;
  return library;
}

// The bus's notifications for the dialog's two classes, as the program
// subscribes them.
class BusRelay : public DeviceNotifications {
 public:
  std::uint64_t Register(const std::string& classGuid, Callback callback) override {
    return platform::CurrentBus()->Subscribe(
        classGuid, [callback = std::move(callback)](std::uint32_t event, const std::string&,
                                                    const std::string& path) { callback(event, path); });
  }
  void Unregister(std::uint64_t handle) override { platform::CurrentBus()->Unsubscribe(handle); }
};

// ---- Terminals and packages --------------------------------------------------

inline constexpr char kDeskSerial[] = "0123456789ABCDEF";
inline constexpr char kCounterSerial[] = "00A1B2C3D4E5F601";

inline std::string DemoPackage(const char* name) { return std::string(VOXA_DEMO_PACKAGES) + "/" + name; }

// Quick timings, so that a real transfer takes milliseconds.
inline void Quick(sim::TerminalConfig& c) {
  c.dfu.transferSize = 1024;
  c.dfu.detachTimeout = 100;
  c.dfu.pollTimeout = 1;
  c.dfu.manifestPollTimeout = 2;
  c.dfu.reenumerationDelay = 10;
}

// BCD firmware 3.20 under the vendor driver: the demo package
// desk-firmware-3.21.ppu fits it.
inline sim::TerminalConfig Desk() {
  sim::TerminalConfig c;
  c.name = "desk";
  c.serial = kDeskSerial;
  c.productId = 0x1300;
  c.firmware = *sim::Version::Parse("3.20");
  c.loader = *sim::Version::Parse("1.05");
  c.build = 1042;
  c.dfu.attributes = 0x07;
  Quick(c);
  return c;
}

// Dotted firmware 3.5.1 with loader 1.1.0 under the vendor driver: the demo
// package counter-full-3.6.0.ppu sends its two Firmware entries to it.
inline sim::TerminalConfig Counter() {
  sim::TerminalConfig c;
  c.name = "counter";
  c.serial = kCounterSerial;
  c.productId = 0x1310;
  c.firmware = *sim::Version::Parse("3.5.1");
  c.loader = *sim::Version::Parse("1.1.0");
  c.build = 2207;
  c.product = "{brand} VOXA {model} RTM V {firmware} V.{loader}";
  c.dfu.attributes = 0x0D;  // download, manifestation tolerant, will detach; no upload
  c.dfu.product = "{brand} VOXA {model} DFU V {loader} V.{firmware} PID_{pid}";
  Quick(c);
  return c;
}

// ---- The dialog ------------------------------------------------------------------

class RunDialog : public ::testing::Test {
 protected:
  void TearDown() override {
    // The dialog first: it stops its device-change subscriptions, whose
    // deliveries on the bus's thread post to the window, before the window goes.
    dialog_.reset();
    window_.reset();
    EXPECT_TRUE(pxt::WaitForLibraryThreads(std::chrono::seconds(60)));
    platform::InstallBus(nullptr);
    bus_.reset();
    VersionsWithheld() = false;
    ScriptedVersions().reset();
    ScriptedStatus() = {};
    ScriptedStop() = {};
    PassedPaths().clear();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    dir_.clear();  // a table test that tears down between rows makes it again
  }

  void Load(std::vector<sim::TerminalConfig> terminals) {
    sim::Scenario scenario;
    scenario.terminals = std::move(terminals);
    bus_ = std::make_shared<sim::VirtualBus>(scenario);
    platform::InstallBus(bus_);
  }

  // Opens the dialog through its start boxes onto the device page.
  void Open(DeviceLibrary library = CoreLibrary()) {
    environment_.library = library;
    environment_.notifications = &relay_;
    environment_.systemLanguage = [] { return std::uint16_t{0x0409}; };
    environment_.configFileName = "/nonexistent/PXTUpgrade.ini";
    dialog_ = std::make_unique<CPXTUpgradeDlg>(environment_);
    window_ = platform::ui::OpenScripted(DialogResource(IDD_PXTUPGRADE_DIALOG), *dialog_, script_);
  }

  // The device library with a transfer the test scripts through the status
  // block; listing, versions and notifications stay the library's own.
  static DeviceLibrary ScriptedTransferLibrary() {
    DeviceLibrary library = CoreLibrary();
    library.getStatus = &ScriptedGetStatus;
    library.startUpgrade = &AcceptedStart;
    library.stopUpgrade = &ScriptedStopUpgrade;
    return library;
  }

  // The scripted transfer reaches 100 % and ends.
  void EndScriptedTransfer() {
    ScriptedStatus() = {0, 100, UPG_PHASE_DOWNLOAD, 0};
    ASSERT_TRUE(W().FireTimer(POLL_TIMER));
    ScriptedStatus() = {0, 100, UPG_PHASE_DONE, 0};
    ASSERT_TRUE(W().FireTimer(POLL_TIMER));
    ScriptedStatus() = {};
  }

  // Delivers device changes until done() holds (bounded).
  template <typename Done>
  void DeliverUntil(Done done) {
    for (int i = 0; i < 2000 && !done(); ++i) {
      W().RunPosted();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  ScriptedWindow& W() { return *window_; }
  CPXTUpgradeDlg& D() { return *dialog_; }

  // The row of the device list that names the serial, or -1.
  int RowOf(const std::string& serial) {
    for (int row = 0; row < W().RowCount(IDC_DEVICE_LIST); ++row) {
      if (W().CellText(IDC_DEVICE_LIST, row, 2) == serial) return row;
    }
    return -1;
  }

  // Device page to the backup page (or, without upload, the run).
  void ChooseTerminalAndPackage(const std::string& serial, const std::string& package) {
    const int row = RowOf(serial);
    ASSERT_GE(row, 0) << serial << " not listed";
    ASSERT_TRUE(W().ChooseRow(IDC_DEVICE_LIST, row));
    ASSERT_TRUE(W().Click(IDC_NEXT));
    script_->fileAnswers.push_back(package);
    ASSERT_TRUE(W().Click(IDC_SEARCH));
    ASSERT_TRUE(W().Click(IDC_NEXT));
  }

  bool Running(int timerId) { return W().Timers().count(timerId) != 0; }

  // Fires the poll timer (and now and then the spinner) until the run's
  // polling ends; device changes are delivered between ticks. False when the
  // transfer did not end within the bound.
  bool PollToEnd(int maxTicks = 200000) {
    for (int tick = 0; tick < maxTicks && Running(POLL_TIMER); ++tick) {
      W().FireTimer(POLL_TIMER);
      if (tick % 50 == 0 && Running(SPINNER_TIMER)) W().FireTimer(SPINNER_TIMER);
      W().RunPosted();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return !Running(POLL_TIMER);
  }

  // Follows runs to their end until no run is left (entries that follow
  // start by themselves). A terminal still restarting when a run ends is
  // waited for and the version retry fired, as 30 s would.
  bool CompleteRuns(const std::string& terminalName) {
    for (int run = 0; run < 10; ++run) {
      if (Running(POLL_TIMER) && !PollToEnd()) return false;
      if (Running(VERSION_RETRY_TIMER)) {
        WaitForTerminal(terminalName);
        if (Running(VERSION_RETRY_TIMER)) W().FireTimer(VERSION_RETRY_TIMER);
      }
      if (!Running(POLL_TIMER) && !Running(VERSION_RETRY_TIMER)) return true;
    }
    return false;
  }

  // Delivers device changes until the terminal is back in application mode.
  void WaitForTerminal(const std::string& name) {
    for (int i = 0; i < 20000; ++i) {
      bool back = false;
      bus_->Inspect(name, [&](const sim::Terminal& t) { back = t.CurrentPresence().mode == sim::Mode::Application; });
      W().RunPosted();
      if (back) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << name << " did not come back";
  }

  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const auto& box : script_->messageBoxes) texts.push_back(box.params.text);
    return texts;
  }

  std::filesystem::path Dir() {
    if (dir_.empty()) {
      dir_ = std::filesystem::temp_directory_path() /
             ("wizard_run_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
      std::filesystem::create_directories(dir_);
    }
    return dir_;
  }

  std::shared_ptr<sim::VirtualBus> bus_;
  std::shared_ptr<platform::ui::Script> script_ = std::make_shared<platform::ui::Script>();
  BusRelay relay_;
  WizardEnvironment environment_;
  std::unique_ptr<CPXTUpgradeDlg> dialog_;
  std::unique_ptr<ScriptedWindow> window_;
  std::filesystem::path dir_;
};

}  // namespace wizard::runtest
