// The Linux backend (VOXA_DEVICE_BUS unset) through the six exports, against
// a simulated terminal on an emulated USB device. Where the in-process bus can
// play the same scenario, both backends must come to the same result: the
// terminal model is one, so any difference is the USB path's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "PXTDFUUpgrade.h"
#include "emulated_terminal.h"
#include "export_calls.h"
#include "library_threads.h"
#include "usb_terminal_fixture.h"
#include "platform/devices/device_bus.h"
#include "platform/devices/driver_contract.h"
#include "platform/devices/error_codes.h"
#include "platform/devices/notification.h"
#include "sim/virtual_bus.h"
#include "transfer_sim_fixture.h"
#include "transfer_status_block.h"

namespace pxt::test {
namespace {

const char* const kClasses[] = {VOXA_GUID_VENDOR_DRIVER, VOXA_GUID_SMARTCARD_READER, VOXA_GUID_USB_DEVICE};

// A plain DFU 1.1 terminal waits in appDETACH for the host's reset only this
// long, then goes back to appIDLE. The host's state request and reset each
// pass umockdev's socket and handler thread; on a loaded machine under
// ThreadSanitizer the two have taken longer than the quick terminal's 100 ms.
constexpr std::uint16_t kResetWindowMs = 5000;

// The transfer fixture's start and finish, on the bus the setting selects.
class UsbTerminal : public UsbTerminalFixture {
 protected:
  void SetUp() override {
    UsbTerminalFixture::SetUp();
    UseUsb();
  }

  // Plugs the terminal and waits until the host has heard of it (its USB
  // device class arrival comes last), as a user sees it listed before
  // starting: a late arrival would reach a transfer that has just begun and
  // pass for the terminal's return while it is still between two appearances.
  void Plug(const sim::TerminalConfig& config, LinkFaults faults = {}) {
    const std::size_t heard = Notices().size();
    Usb().Plug(config, faults);
    ASSERT_TRUE(Usb().WaitPublished(config.faults.startState ? sim::Mode::Dfu : sim::Mode::Application));
    ASSERT_TRUE(WaitUntilHeard(heard, [](const std::vector<Notice>& notices) {
      return CountNotices(notices, PXT_DEVICE_ARRIVAL, VOXA_GUID_USB_DEVICE) > 0;
    }));
  }

  // Runs one upgrade of image on the in-process bus and returns its outcome.
  StatusBlock OnVirtualBus(const sim::TerminalConfig& config, const std::vector<std::uint8_t>& image) {
    auto bus = UseVirtual(config);
    EXPECT_EQ(Start(image), 0u);
    const StatusBlock outcome = Finish();
    UseUsb();
    return outcome;
  }

  // An upgrade of the plugged terminal with a backup: the new firmware runs
  // and the backup holds the old one.
  void UpgradeWithBackup() {
    std::vector<std::uint8_t> before;
    Usb().Inspect([&](const sim::Terminal& t) { before = t.CurrentImage(); });
    const auto backup = Path("backup.dfu");
    const auto image = FirmwareImage(3000, 0x0321);
    ASSERT_EQ(Start(image, &backup), 0u);
    EXPECT_EQ(Finish(), (StatusBlock{static_cast<std::uint32_t>(before.size()), 100, UPG_PHASE_DONE, UPG_ST_OK}));
    Usb().Inspect([&](const sim::Terminal& t) {
      EXPECT_EQ(t.PacingViolations(), 0u);
      EXPECT_TRUE(t.HasCompleteDownload());
      EXPECT_EQ(t.LastDownload(), WithoutSuffix(image));
      EXPECT_EQ(t.Firmware(), *sim::Version::Parse("3.21"));
    });
    const auto saved = ReadFile(backup);
    ASSERT_EQ(saved.size(), before.size() + kDfuSuffixLength);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), saved.begin()));
  }
};

TEST_F(UsbTerminal, ListsTheTerminalInApplicationAndDfuMode) {
  EXPECT_EQ(List(), Listing{});
  for (const bool dfu : {false, true}) {
    SCOPED_TRACE(dfu ? "DFU mode" : "application mode");
    auto config = DriverTerminal();
    if (dfu) config.faults.startState = DFU_STATE_DFU_IDLE;
    Plug(config);
    std::string product;
    Usb().Inspect([&](const sim::Terminal& t) { product = t.CurrentProduct(); });
    EXPECT_EQ(List(), (Listing{0, {product}, {kSimSerial}}));
    Usb().Unplug();
    ASSERT_TRUE(Usb().WaitPublished(std::nullopt));
    EXPECT_EQ(List(), Listing{});
  }
}

// Where udev's daemon does not run its monitor never delivers: the bus finds
// the terminal leaving and returning by comparing the device list, and the
// upgrade completes as with events.
TEST_F(UsbTerminal, FullUpgradeWhereUdevSendsNoEvents) {
  EXPECT_FALSE(platform::CurrentBus()->PollsDeviceChanges());
  UseUsb(platform::DeviceChangeSource::DeviceListPolling);
  EXPECT_TRUE(platform::CurrentBus()->PollsDeviceChanges());
  auto config = DriverTerminal();
  config.dfu.attributes |= DFU_ATTR_CAN_UPLOAD;
  Plug(config);
  UpgradeWithBackup();
  // The host heard the terminal leave application mode and arrive in its loader.
  const auto notices = Notices();
  const auto heard = [&](std::uint32_t code, const char* product) {
    return std::any_of(notices.begin(), notices.end(), [&](const Notice& n) {
      return n.code == code && n.path.find(product) != std::string::npos;
    });
  };
  EXPECT_TRUE(heard(PXT_DEVICE_REMOVE_COMPLETE, "pid_1300#"));
  EXPECT_TRUE(heard(PXT_DEVICE_ARRIVAL, "pid_df55#"));
}

// The terminal re-enumerated and its "remove" was lost: the handle on the
// device that left is gone, and the device now at the port is not in use.
TEST_F(UsbTerminal, AHandleOnATerminalThatLeftUnheardDoesNotHoldItsSuccessor) {
  LinkFaults silent;
  silent.silentRemoval = true;
  Plug(DriverTerminal(), silent);
  auto bus = platform::CurrentBus();
  std::vector<platform::InterfaceInfo> found;
  ASSERT_EQ(bus->ListInterfaces(VOXA_GUID_VENDOR_DRIVER, found), std::error_code());
  ASSERT_EQ(found.size(), 1u);
  platform::DeviceHandle first = platform::kInvalidDevice, second = platform::kInvalidDevice;
  ASSERT_EQ(bus->Open(found[0].path, first), std::error_code());

  Usb().Plug(DriverTerminal(), silent);  // leaves without "remove", comes back with "add"
  WaitForNotices(6);
  const auto notices = Notices();
  ASSERT_EQ(notices.size(), 6u);
  EXPECT_TRUE(std::none_of(notices.begin(), notices.end(),
                           [](const Notice& n) { return n.code == PXT_DEVICE_REMOVE_COMPLETE; }));
  EXPECT_EQ(bus->Open(found[0].path, second), std::error_code());
  std::uint8_t descriptor[18] = {};
  std::uint32_t returned = 0;
  EXPECT_EQ(bus->IoControl(first, IOCTL_DFU_GET_DEVICE_DESCRIPTOR, nullptr, 0, descriptor, 18, returned),
            platform::SystemError(platform::ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_EQ(bus->IoControl(second, IOCTL_DFU_GET_DEVICE_DESCRIPTOR, nullptr, 0, descriptor, 18, returned),
            std::error_code());
  EXPECT_EQ(bus->Close(first), std::error_code());
  EXPECT_EQ(bus->Close(second), std::error_code());
}

TEST_F(UsbTerminal, VersionsAndAttributesAgreeWithTheInProcessBus) {
  auto config = DriverTerminal();
  config.dfu.attributes = DFU_ATTR_CAN_DNLOAD | DFU_ATTR_WILL_DETACH;
  Plug(config);
  const Versions overUsb = Query();
  EXPECT_EQ(overUsb.attributesResult, 0u);
  EXPECT_EQ(overUsb.attributes, DFU_ATTR_CAN_DNLOAD | DFU_ATTR_WILL_DETACH);
  auto bus = UseVirtual(config);
  EXPECT_EQ(Query(), overUsb);
}

TEST_F(UsbTerminal, FullUpgradeWithBackup) {
  auto config = DriverTerminal();
  config.dfu.attributes |= DFU_ATTR_CAN_UPLOAD;
  Plug(config);
  UpgradeWithBackup();
  // The terminal left the bus (detach) and came back twice (DFU mode, new
  // firmware): every class the host watches heard of it.
  const auto notices = Notices();
  for (const char* guid : {VOXA_GUID_VENDOR_DRIVER, VOXA_GUID_USB_DEVICE}) {
    SCOPED_TRACE(guid);
    const auto count = [&](std::uint32_t code) {
      return std::count_if(notices.begin(), notices.end(),
                           [&](const Notice& n) { return n.code == code && n.classGuid == guid; });
    };
    EXPECT_GE(count(PXT_DEVICE_REMOVE_COMPLETE), 2);
    EXPECT_GE(count(PXT_DEVICE_ARRIVAL), 2);
  }
}

TEST_F(UsbTerminal, TerminalFaultsEndAsOnTheInProcessBus) {
  struct Case {
    const char* name;
    void (*adjust)(sim::TerminalConfig&);
  };
  const Case cases[] = {
      {"removed at block 3", [](sim::TerminalConfig& t) { t.faults.removeAtBlock = 3; }},
      {"bStatus error after block 2",
       [](sim::TerminalConfig& t) { t.faults.errorAtBlock = sim::DownloadError{2, DFU_STATUS_ERR_WRITE}; }},
      {"refuses to detach", [](sim::TerminalConfig& t) { t.detachAnswers = {0x6900}; }},
      {"plain DFU 1.1 detach without a status word",
       [](sim::TerminalConfig& t) {
         t.detachAnswers = {sim::kNoAnswer};
         t.dfu.detachTimeout = kResetWindowMs;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = DriverTerminal();
    c.adjust(config);
    const auto image = FirmwareImage(640);
    const StatusBlock expected = OnVirtualBus(config, image);
    Plug(config);
    ASSERT_EQ(Start(image), 0u);
    EXPECT_EQ(Finish(), expected);
    Usb().Inspect([](const sim::Terminal& t) { EXPECT_EQ(t.PacingViolations(), 0u); });
    Usb().Unplug();
  }
}

// A will-detach terminal that re-enumerates in the middle of DETACH's status
// stage: libusb sees the device gone, or an I/O error. The detach counts as
// accepted, and the upgrade goes on to the new firmware.
TEST_F(UsbTerminal, TerminalThatReEnumeratesDuringTheDetachIsUpgraded) {
  const std::pair<const char*, sim::LeaveDuringDetach> cases[] = {{"device gone", sim::LeaveDuringDetach::Gone},
                                                                  {"I/O error", sim::LeaveDuringDetach::IoError}};
  for (const auto& [name, leave] : cases) {
    SCOPED_TRACE(name);
    auto config = DriverTerminal();
    config.dfu.attributes |= DFU_ATTR_WILL_DETACH;
    config.bcdDevice = 0x0203;  // answers the detach with a status word
    config.faults.leavesDuringDetach = leave;
    Plug(config);
    const auto image = FirmwareImage(640, 0x0321);
    ASSERT_EQ(Start(image), 0u);
    EXPECT_EQ(Finish(), (StatusBlock{0, 100, UPG_PHASE_DONE, UPG_ST_OK}));
    Usb().Inspect([&image](const sim::Terminal& t) {
      EXPECT_EQ(t.LastDownload(), WithoutSuffix(image));
      EXPECT_EQ(t.Firmware(), *sim::Version::Parse("3.21"));
      EXPECT_EQ(t.CurrentPresence().mode, sim::Mode::Application);
    });
    Usb().Unplug();
  }
}

TEST_F(UsbTerminal, LinkFailuresEndTheTransferWithoutSuccess) {
  struct Case {
    const char* name;
    LinkFaults faults;
  };
  const Case cases[] = {
      {"a download stalls", {2, std::nullopt, false}},
      {"a download is never answered", {std::nullopt, 2, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plug(DriverTerminal(), c.faults);
    ASSERT_EQ(Start(FirmwareImage(640)), 0u);
    const StatusBlock outcome = Finish();
    EXPECT_EQ(outcome.phase, UPG_PHASE_DONE);
    EXPECT_NE(outcome.statusCode, UPG_ST_OK);
    Usb().Inspect([](const sim::Terminal& t) { EXPECT_FALSE(t.HasCompleteDownload()); });
    Usb().Unplug();
  }
}

TEST_F(UsbTerminal, OpenIsExclusiveAndABusyInterfaceIsASharingViolation) {
  Plug(DriverTerminal(), {std::nullopt, std::nullopt, true});
  auto bus = platform::CurrentBus();
  std::vector<platform::InterfaceInfo> found;
  ASSERT_EQ(bus->ListInterfaces(VOXA_GUID_VENDOR_DRIVER, found), std::error_code());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path.rfind(R"(\\?\usb#vid_0780&pid_1300#0123456789abcdef#{6a2711ce)", 0), 0u) << found[0].path;
  EXPECT_EQ(found[0].hardwareId, "USB\\VID_0780&PID_1300&REV_0202");
  EXPECT_EQ(found[0].location, std::optional<std::string>("1-1"));  // the USB port, kept by its loader
  platform::DeviceHandle first = platform::kInvalidDevice, second = platform::kInvalidDevice;
  ASSERT_EQ(bus->Open(found[0].path, first), std::error_code());
  EXPECT_EQ(bus->Open(found[0].path, second), platform::SystemError(platform::ERROR_SHARING_VIOLATION));
  // Descriptors need no interface; a DFU class request claims one, and another
  // program holds it.
  std::uint8_t descriptor[18] = {};
  std::uint32_t returned = 0;
  EXPECT_EQ(bus->IoControl(first, IOCTL_DFU_GET_DEVICE_DESCRIPTOR, nullptr, 0, descriptor, 18, returned),
            std::error_code());
  EXPECT_EQ(returned, 18u);
  std::uint8_t state = 0xFF;
  EXPECT_EQ(bus->IoControl(first, IOCTL_DFU_GETSTATE, nullptr, 0, &state, 1, returned),
            platform::SystemError(platform::ERROR_SHARING_VIOLATION));
  EXPECT_EQ(bus->Close(first), std::error_code());
  ASSERT_EQ(bus->Open(found[0].path, second), std::error_code());
  EXPECT_EQ(bus->Close(second), std::error_code());
}

TEST_F(UsbTerminal, ArrivalAndRemovalAreNotifiedForEveryClass) {
  Plug(DriverTerminal());
  // Pulled out once the host has heard of it: a device already gone when its
  // "add" is read has nothing left to describe.
  WaitForNotices(3);
  Usb().Unplug();
  ASSERT_TRUE(Usb().WaitPublished(std::nullopt));
  WaitForNotices(6);
  const auto notices = Notices();
  for (const char* guid : kClasses) {
    SCOPED_TRACE(guid);
    const auto has = [&](std::uint32_t code) {
      return std::any_of(notices.begin(), notices.end(), [&](const Notice& n) {
        return n.code == code && n.classGuid == guid && n.path.find("pid_1300#0123456789abcdef#") != std::string::npos;
      });
    };
    EXPECT_TRUE(has(PXT_DEVICE_ARRIVAL));
    EXPECT_TRUE(has(PXT_DEVICE_REMOVE_COMPLETE));
  }
}

// A subscriber may leave from within its callback and take another with it:
// nothing waits for itself, and neither hears anything after its
// Unsubscribe, not even the rest of the notice that was being delivered.
TEST_F(UsbTerminal, SubscribersUnsubscribedInACallbackHearNoMore) {
  const auto bus = platform::CurrentBus();
  std::mutex mutex;
  int leaverCalls = 0;
  int takenCalls = 0;
  std::vector<std::uint32_t> heard;  // by a subscriber that stays, called after both
  std::atomic<platform::Subscription> leaver{0};
  std::atomic<platform::Subscription> taken{0};
  leaver = bus->Subscribe(VOXA_GUID_USB_DEVICE, [&](std::uint32_t, const std::string&, const std::string&) {
    {
      std::lock_guard lock(mutex);
      ++leaverCalls;
    }
    bus->Unsubscribe(leaver);
    bus->Unsubscribe(taken);
  });
  taken = bus->Subscribe(VOXA_GUID_USB_DEVICE, [&](std::uint32_t, const std::string&, const std::string&) {
    std::lock_guard lock(mutex);
    ++takenCalls;
  });
  const auto stays = bus->Subscribe(VOXA_GUID_USB_DEVICE, [&](std::uint32_t code, const std::string&,
                                                              const std::string&) {
    std::lock_guard lock(mutex);
    heard.push_back(code);
  });
  const auto hears = [&](std::uint32_t code) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (std::count(heard.begin(), heard.end(), code) > 0) return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  Plug(DriverTerminal());
  ASSERT_TRUE(hears(PXT_DEVICE_ARRIVAL));
  Usb().Unplug();
  ASSERT_TRUE(hears(PXT_DEVICE_REMOVE_COMPLETE));
  bus->Unsubscribe(stays);
  std::lock_guard lock(mutex);
  EXPECT_EQ(leaverCalls, 1);
  EXPECT_EQ(takenCalls, 0);
}

// ---- Cross-check with an independent DFU host --------------------------------

#if defined(PXT_DFU_UTIL) && defined(PXT_UMOCKDEV_PRELOAD)
// Runs dfu-util in the testbed (the child inherits UMOCKDEV_DIR; the preload
// library routes its device access here). Output and exit status.
std::pair<int, std::string> DfuUtil(const std::string& arguments) {
  const std::string command =
      std::string("LD_PRELOAD=") + PXT_UMOCKDEV_PRELOAD + " " + PXT_DFU_UTIL + " " + arguments + " 2>&1";
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, output};
  char chunk[512];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
  return {::pclose(pipe), output};
}

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

TEST_F(UsbTerminal, DfuUtilListsUploadsAndDownloadsAsTheSimulatorRecords) {
  auto config = DriverTerminal();
  config.faults.startState = DFU_STATE_DFU_IDLE;
  Plug(config);

  const auto [listed, listing] = DfuUtil("-l");
  EXPECT_EQ(listed, 0) << listing;
  EXPECT_NE(listing.find("Found DFU: [0780:df55]"), std::string::npos) << listing;
  EXPECT_NE(listing.find(std::string("serial=\"") + kSimSerial + "\""), std::string::npos) << listing;

  const auto uploaded = Path("uploaded.bin");
  const auto [up, upText] = DfuUtil("-d 0780:df55 -a 0 -U " + uploaded.string());
  EXPECT_EQ(up, 0) << upText;
  std::vector<std::uint8_t> current;
  Usb().Inspect([&](const sim::Terminal& t) {
    current = t.CurrentImage();
    EXPECT_EQ(t.Uploads(), 1u);
  });
  EXPECT_EQ(ReadFile(uploaded), current);

  // Raw image without a suffix: dfu-util warns and downloads it as it is.
  const auto image = WithoutSuffix(FirmwareImage(1000, 0x0321));
  const auto file = Path("image.bin");
  WriteFile(file, image);
  const auto [down, downText] = DfuUtil("-d 0780:df55 -a 0 -D " + file.string());
  EXPECT_EQ(down, 0) << downText;
  Usb().Inspect([&](const sim::Terminal& t) {
    EXPECT_TRUE(t.HasCompleteDownload());
    EXPECT_EQ(t.LastDownload(), image);
    EXPECT_EQ(t.PacingViolations(), 0u);
    std::size_t blocks = 0;
    for (const auto& r : t.Requests()) if (r.text.rfind("DNLOAD 64", 0) == 0) ++blocks;
    EXPECT_EQ(blocks, (image.size() + 63) / 64 - 1);  // the last block is short
  });
}
#endif

}  // namespace
}  // namespace pxt::test
