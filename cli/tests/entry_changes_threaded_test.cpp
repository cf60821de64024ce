// Device changes between two entries of a package: a notification that
// arrives while no transfer runs is an idle one and never reaches the next
// transfer's library events. The upgrade runs in this process on the device
// library's core and a simulated counter (under the vendor driver) with a
// four-entry package.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "PXTDFUUpgrade.h"
#include "commands.h"
#include "pxtdfu/testing/library_seams.h"
#include "pxtdfu/testing/sim_attachments.h"
#include "session/linked_exports.h"

namespace cli {
namespace {

// The counter's notification that arrives between entries: a path of the
// terminal that the run's own device changes never use.
constexpr char kIdlePath[] = "\\\\?\\usb#vid_0780&pid_1310#00a1b2c3d4e5f601#{0de1e0de-0000-4000-8000-000000000001}";
constexpr char kUsbDeviceClass[] = "{A5DCBF10-6530-11D2-901F-00C04FB951ED}";

// The simulated bus, which can also announce an arrival of its own to every
// subscriber of the USB device class.
class AnnouncingBus : public pxt_test::EditedBus {
 public:
  explicit AnnouncingBus(std::shared_ptr<platform::DeviceBus> inner) : EditedBus(std::move(inner), {}) {}
  platform::Subscription Subscribe(const std::string& classGuid, platform::DeviceChangeCallback callback) override {
    if (classGuid == kUsbDeviceClass) {
      const std::lock_guard<std::mutex> lock(mutex_);
      callbacks_.push_back(callback);
    }
    return EditedBus::Subscribe(classGuid, std::move(callback));
  }
  void AnnounceArrival(const std::string& path) {
    std::vector<platform::DeviceChangeCallback> callbacks;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      callbacks = callbacks_;
    }
    for (const auto& callback : callbacks) callback(PXT_DEVICE_ARRIVAL, kUsbDeviceClass, path);
  }

 private:
  std::mutex mutex_;
  std::vector<platform::DeviceChangeCallback> callbacks_;
};

AnnouncingBus* announcingBus = nullptr;
int transfersStarted = 0;
std::vector<std::string> passedPaths;  // every notification handed to the library

std::uint32_t CountedStart(const char* id, std::uint32_t length, PackageEntry* entry, const char* backup) {
  ++transfersStarted;
  return ::PXTDeviceFirmwareUpgrade(id, length, entry, backup);
}

// Once an entry was sent, the terminal announces itself again whenever the
// program reads its versions: after the run and before the next entry.
std::uint32_t AnnouncingVersions(const char* id, std::uint32_t length, std::uint32_t* firmware, std::uint32_t* loader,
                                 std::int32_t* type, std::uint16_t* number, char* data) {
  if (transfersStarted > 0) announcingBus->AnnounceArrival(kIdlePath);
  return ::GetwBCDDeviceFWVersion(id, length, firmware, loader, type, number, data);
}

std::uint32_t RecordingChange(std::uint32_t event, const void* data) {
  passedPaths.push_back(static_cast<const PxtDeviceInterfaceNotification*>(data)->name);
  return ::ConfigurationChange(event, data);
}

TEST(EntryChanges, AChangeBetweenEntriesNeverReachesTheNextTransfer) {
  const sim::ScenarioResult parsed = sim::ParseScenario(
      R"({"terminals": [{"name": "counter", "serial": "00a1b2c3d4e5f601", "attach": "driver", "productId": "0x1310",
        "firmware": "3.5.1", "loader": "1.0.4", "brand": "NOVTM", "model": 530, "build": 2207,
        "dfu": {"attributes": "0x0F", "transferSize": 2048, "detachTimeout": 100, "pollTimeout": 1,
                "manifestPollTimeout": 2, "reenumerationDelay": 10}}]})",
      ".");
  ASSERT_TRUE(parsed.ok) << parsed.error;
  const auto simulator = std::make_shared<sim::VirtualBus>(parsed.scenario);
  const auto bus = std::make_shared<AnnouncingBus>(simulator);
  announcingBus = bus.get();
  platform::InstallBus(bus);
  ::setenv("VOXA_CONTENT_KEY_FILE", VOXA_TEST_CONTENT_KEY, 1);

  session::DeviceExports exports = session::LinkedDeviceExports();
  exports.startUpgrade = &CountedStart;
  exports.getVersions = &AnnouncingVersions;
  exports.configurationChange = &RecordingChange;
  Options options;
  options.command = Command::Upgrade;
  options.deviceId = "00a1b2c3d4e5f601";
  options.packagePath = std::string(VOXA_DEMO_PACKAGES) + "/counter-full-3.6.0.ppu";
  options.yes = true;
  options.json = true;
  ::testing::internal::CaptureStdout();
  const int exitCode = UpgradeCommand(options, exports);
  const std::string out = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(exitCode, EXIT_DONE) << out;
  EXPECT_EQ(transfersStarted, 4) << out;
  EXPECT_FALSE(passedPaths.empty()) << "the runs' own device changes reach the library";
  for (const std::string& path : passedPaths) EXPECT_NE(path, kIdlePath) << "an idle change reached a transfer";
  std::string firmware;
  simulator->Inspect("counter", [&](const sim::Terminal& t) { firmware = t.Firmware().Text(); });
  EXPECT_EQ(firmware, "3.6.0");
  // The library's worker and watch threads end after the run was reported.
  EXPECT_TRUE(pxt::WaitForLibraryThreads(std::chrono::seconds(60)));
  platform::InstallBus(nullptr);
}

}  // namespace
}  // namespace cli
