// What the page controllers share: the pages' numbers, the upgrade session
// they work on (the terminal, the package, the loader decision) and the
// dialog's services they call (texts, message boxes, navigation, the wait
// cursor). Each controller owns its page's own state; what one page learns
// for another goes through the session or through the dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "config_file.h"
#include "device_library.h"
#include "language.h"
#include "package/chain_checks.h"
#include "package_session.h"
#include "platform/ui/window.h"
#include "session/terminal_reader.h"

namespace wizard {

enum Page : int {
  PAGE_DEVICE = 0,
  PAGE_PACKAGE = 1,
  PAGE_BACKUP = 2,
  PAGE_RUN = 3,
  PAGE_NEXT_ENTRY = 4,
  PAGE_AFTER_RUN = 5,
};

// What the dialog needs from outside: the device library, device-change
// notifications, the system language and the settings.
struct WizardEnvironment {
  DeviceLibrary library;
  DeviceNotifications* notifications = nullptr;  // not owned; null: none
  std::function<std::uint16_t()> systemLanguage;  // empty: the system's setting
  std::string programName = "VOXA_Firmware_Upgrade";
  std::string serviceContact;  // empty: a neutral pointer to the supplier
  std::string configFileName = kConfigFileName;
};

// The selected terminal, as the device page learns it: the session core's
// reading and the page's own selection.
struct TerminalValues : session::TerminalReading {
  int selectedRow = 0;  // row index + 1; 0 when none
  std::uint32_t uploadCapability = 0;  // DFU attributes & 2

  std::string DeviceIdText() const { return deviceId; }
};

// The upgrade the pages build up together: the device page selects and reads
// the terminal, the package page opens the package, the run page transfers.
struct WizardSession {
  explicit WizardSession(const DeviceLibrary& library) : reader(library) {}

  // No terminal chosen, no package open, no loader decision: as the dialog opens.
  void Reset() {
    terminal = TerminalValues{};
    package = PackageSession{};
    loader = LoaderState{};
  }

  session::TerminalReader reader;
  TerminalValues terminal;
  PackageSession package;
  LoaderState loader;
};

// The dialog as the page controllers see it.
class WizardHost {
 public:
  virtual ~WizardHost() = default;

  virtual platform::ui::Window& window() = 0;
  virtual const WizardEnvironment& environment() const = 0;

  // Text with English id plus the language offset.
  virtual std::string LoadText(int englishId) const = 0;
  virtual void ErrorBox(int englishId, platform::ui::MessageButtons buttons = platform::ui::MessageButtons::Ok) = 0;
  virtual Language CurrentLanguage() const = 0;
  // The language of the string table's texts now shown.
  virtual Language TextLanguage() const = 0;
  virtual void SetBusy(bool on) = 0;
  // "(done/total)" beside the heading.
  virtual void SetStepCounter(int done, int total) = 0;

  // Navigation: the page Next and Back count from, and showing a page
  // (without changing that count, as re-showing a page after an error does).
  virtual int PageIndex() const = 0;
  virtual void SetPageIndex(int page) = 0;
  virtual void ShowPage(int page) = 0;
  void GoToPage(int page) {
    SetPageIndex(page);
    ShowPage(page);
  }
  // The Next button, as if pressed.
  virtual void Next() = 0;

  // What one page asks of another, answered by the dialog.
  virtual bool SelectedTerminalListed() const = 0;  // the device list still holds it
  virtual void RefreshProductRow() = 0;             // the terminal's product row, as listed now
  virtual const std::string& BackupPath() const = 0;
  virtual void PackageOpened() = 0;                 // a new package: no entries of an old one remain

  // A transfer that must not be cut short, for the close decisions.
  virtual bool WizardEnding() const = 0;
  virtual void TransferStarted() = 0;
  virtual void TransferEnded() = 0;
};

}  // namespace wizard
