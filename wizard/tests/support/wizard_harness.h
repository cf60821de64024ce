// Runs the wizard's dialog on the scripted window for tests, on the device
// library's core (terminals come from the installed bus: see sim_terminals.h),
// and writes signed packages with the development keys.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/scripted_window.h"
#include "upgrade_dialog.h"

namespace wizard::testing {

// Registrations the dialog made; tests deliver notifications through it.
class RecordingNotifications : public DeviceNotifications {
 public:
  std::uint64_t Register(const std::string& classGuid, Callback callback) override;
  void Unregister(std::uint64_t handle) override;
  void Deliver(std::uint32_t event, const std::string& path);
  std::vector<std::string> registered;  // class GUIDs still registered
  int unregistered = 0;

 private:
  std::vector<std::pair<std::uint64_t, Callback>> callbacks_;
  std::vector<std::uint64_t> handles_;
  std::uint64_t next_ = 1;
};

struct Harness {
  explicit Harness(std::uint16_t langId = 0x0409);
  // Opens the dialog; the start boxes take the queued answers (OK by default).
  void Open();
  platform::ui::ScriptedWindow& w() { return *window; }
  // Texts of the message boxes shown so far, in order.
  std::vector<std::string> BoxTexts() const;

  std::uint16_t langId;
  std::shared_ptr<platform::ui::Script> script = std::make_shared<platform::ui::Script>();
  RecordingNotifications notifications;
  WizardEnvironment environment;
  std::unique_ptr<CPXTUpgradeDlg> dialog;
  std::unique_ptr<platform::ui::ScriptedWindow> window;
};

// A scratch folder removed with the object.
struct TempDir {
  TempDir();
  ~TempDir();
  std::filesystem::path path;
};

struct PackageFile {
  std::string name;  // File name in the catalog
  std::string type;  // Pretreatment, Bootloader or Firmware
  std::vector<unsigned char> image;
};

// A signed package at dir/fileName whose catalog supports firmware 3.19;
// returns its path.
std::string WritePackage(const std::filesystem::path& dir, const std::string& fileName,
                         const std::string& terminalType, const std::vector<PackageFile>& files,
                         const std::string& catalogVersion = "2");
// A firmware image without PPU header whose DFU suffix carries bcdDevice.
std::vector<unsigned char> OlderLayoutImage(std::uint16_t firmwareBcd, std::uint16_t loaderBcd);

}  // namespace wizard::testing
