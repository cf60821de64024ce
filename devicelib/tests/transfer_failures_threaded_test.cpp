// Every way a transfer against a simulated terminal can fail, and the PIN
// dialogue's detours: each ends with its result or status code, the status
// block's four values, and nothing lost on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "transfer_sim_fixture.h"

namespace pxt::test {
namespace {

using Failures = SimulatedTransfer;

std::size_t CountRequests(const sim::Terminal& t, const std::string& prefix) {
  return static_cast<std::size_t>(std::count_if(t.Requests().begin(), t.Requests().end(),
                                                [&prefix](const auto& r) { return r.text.rfind(prefix, 0) == 0; }));
}

// The non-zero status codes the worker published as it went, sampled until
// it ended (each hint lasts a one-second poll, long enough to be seen).
std::vector<std::uint32_t> FollowStatusCodes() {
  std::vector<std::uint32_t> codes;
  bool ended = false;
  do {
    ended = WaitForLibraryThreads(std::chrono::milliseconds(1));
    const std::uint32_t code = ReadStatus().statusCode;
    if (code != 0 && (codes.empty() || codes.back() != code)) codes.push_back(code);
  } while (!ended);
  return codes;
}

enum class Backup { None, New, Existing, Link, TooLong };

TEST_F(Failures, StartRefusesAndLeavesEverythingAsItWas) {
  struct Case {
    const char* name;
    void (*adjust)(sim::TerminalConfig&, std::vector<std::uint8_t>& image);
    Backup backup;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"wrong CRC", [](sim::TerminalConfig&, std::vector<std::uint8_t>& i) { i[100] ^= 1; }, Backup::New, UPG_E_CRC},
      {"foreign vendor, CRC not matching: the CRC is checked first",
       [](sim::TerminalConfig&, std::vector<std::uint8_t>& i) { i = FirmwareImage(640, 0x0321, 0x1300), i[i.size() - 12] = 0x81; },
       Backup::None, UPG_E_CRC},
      {"another terminal", [](sim::TerminalConfig& t, std::vector<std::uint8_t>&) { t.serial = "FEDCBA9876543210"; },
       Backup::New, UPG_E_NO_DEVICE},
      {"no download attribute", [](sim::TerminalConfig& t, std::vector<std::uint8_t>&) { t.dfu.attributes = 0x06; },
       Backup::None, UPG_E_NO_DOWNLOAD},
      {"no upload attribute", [](sim::TerminalConfig& t, std::vector<std::uint8_t>&) { t.dfu.attributes = 0x05; },
       Backup::New, UPG_E_NO_UPLOAD},
      {"transfer size 0", [](sim::TerminalConfig& t, std::vector<std::uint8_t>&) { t.dfu.transferSize = 0; },
       Backup::None, UPG_E_DESCRIPTOR},
      {"no functional descriptor",
       [](sim::TerminalConfig& t, std::vector<std::uint8_t>&) { t.faults.noFunctionalDescriptor = true; }, Backup::None,
       UPG_E_DESCRIPTOR},
      {"existing backup file", [](sim::TerminalConfig&, std::vector<std::uint8_t>&) {}, Backup::Existing, 80},
      {"link at the backup path", [](sim::TerminalConfig&, std::vector<std::uint8_t>&) {}, Backup::Link, 80},
      {"backup path over 260 characters", [](sim::TerminalConfig&, std::vector<std::uint8_t>&) {}, Backup::TooLong,
       UPG_E_HOST},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto terminal = DriverTerminal();
    auto image = FirmwareImage(640);
    c.adjust(terminal, image);
    Load(terminal);

    auto backup = Path(std::string(c.name) + ".bak");
    if (c.backup == Backup::TooLong) backup = Path(std::string(130, 'a')) / std::string(130, 'b') / "c.bak";
    const auto target = Path(std::string(c.name) + ".target");
    const std::vector<std::uint8_t> precious = {'k', 'e', 'e', 'p'};
    if (c.backup == Backup::Existing || c.backup == Backup::Link) {
      FILE* f = std::fopen((c.backup == Backup::Link ? target : backup).c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(precious.data(), 1, precious.size(), f);
      std::fclose(f);
      if (c.backup == Backup::Link) std::filesystem::create_symlink(target, backup);
    }
    const StatusBlock before = ReadStatus();

    EXPECT_EQ(Start(image, c.backup == Backup::None ? nullptr : &backup), c.expected);
    EXPECT_TRUE(WaitForLibraryThreads(std::chrono::seconds(10)));
    EXPECT_EQ(ReadStatus(), before);
    Inspect([](const sim::Terminal& t) {
      EXPECT_EQ(CountRequests(t, "DETACH"), 0u);
      EXPECT_EQ(CountRequests(t, "DNLOAD"), 0u);
    });
    switch (c.backup) {
      case Backup::None: break;
      case Backup::New:
      case Backup::TooLong: EXPECT_FALSE(std::filesystem::exists(backup)); break;
      case Backup::Existing: EXPECT_EQ(ReadFile(backup), precious); break;
      case Backup::Link:
        EXPECT_TRUE(std::filesystem::is_symlink(backup));
        EXPECT_EQ(ReadFile(target), precious);
        break;
    }
  }
}

TEST_F(Failures, ForeignVendorWithAGoodCrc) {
  Load(DriverTerminal());
  auto image = FirmwareImage(640);
  image[image.size() - 12] = 0x81;
  const std::uint32_t crc = Crc32Update(kCrcStart, image.data(), image.size() - 4);
  for (int i = 0; i < 4; ++i) image[image.size() - 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
  EXPECT_EQ(Start(image), UPG_E_VENDOR);
}

// A driver that reports the terminal gone the moment its removal event is registered.
class GoneAtRegistration : public platform::DeviceBus {
 public:
  explicit GoneAtRegistration(std::shared_ptr<sim::VirtualBus> bus) : bus_(std::move(bus)) {}
  std::uint32_t ListInterfaces(const std::string& g, std::vector<platform::InterfaceInfo>& out) override {
    return bus_->ListInterfaces(g, out);
  }
  std::uint32_t Open(const std::string& path, platform::DeviceHandle& h) override { return bus_->Open(path, h); }
  std::uint32_t IoControl(platform::DeviceHandle h, std::uint32_t code, const void* in, std::uint32_t inLength,
                          void* out, std::uint32_t capacity, std::uint32_t& returned) override {
    const std::uint32_t result = bus_->IoControl(h, code, in, inLength, out, capacity, returned);
    if (code == IOCTL_DFU_REGISTER_REMOVAL_EVENT) {
      bus_->Unplug(kSimName);
      bus_->RunDue();  // delivers the removal on this thread
    }
    return result;
  }
  std::uint32_t Close(platform::DeviceHandle h) override { return bus_->Close(h); }
  std::uint32_t QueryRegistryValue(const std::string& k, const std::string& n, platform::RegistryValue& v) override {
    return bus_->QueryRegistryValue(k, n, v);
  }
  platform::Subscription Subscribe(const std::string& g, platform::DeviceChangeCallback cb) override {
    return bus_->Subscribe(g, std::move(cb));
  }
  void Unsubscribe(platform::Subscription s) override { bus_->Unsubscribe(s); }

 private:
  std::shared_ptr<sim::VirtualBus> bus_;
};

TEST_F(Failures, TerminalGoneWhenTheWatchIsArmed) {
  sim::VirtualBus::Options options;
  options.busThread = false;
  Load(DriverTerminal(), options);
  platform::InstallBus(std::make_shared<GoneAtRegistration>(bus_));
  const auto backup = Path("gone.bak");
  const StatusBlock before = ReadStatus();

  EXPECT_EQ(Start(FirmwareImage(640), &backup), UPG_E_REMOVED);
  EXPECT_TRUE(WaitForLibraryThreads(std::chrono::seconds(10)));  // the watch has closed the handle
  EXPECT_EQ(ReadStatus(), before);
  EXPECT_TRUE(std::filesystem::exists(backup));
  EXPECT_TRUE(ReadFile(backup).empty());
}

TEST_F(Failures, DetachExchangeOutcomes) {
  struct Case {
    const char* name;
    std::uint16_t bcdDevice;  // 0x0203 and later ask for the PIN
    std::vector<std::uint16_t> answers;
    StatusBlock expected;
  };
  const auto failed = [](std::uint32_t phase, std::uint32_t code) { return StatusBlock{0, 0, phase, code}; };
  const Case cases[] = {
      {"refused", 0x0202, {0x6900}, failed(UPG_PHASE_PREPARE, UPG_ST_DEVICE_BUSY)},
      {"PIN entry failed", 0x0203, {0x6300}, failed(UPG_PHASE_PIN_ENTRY, UPG_ST_PIN_ERROR)},
      {"user aborted", 0x0203, {0x6401}, failed(UPG_PHASE_PIN_ENTRY, UPG_ST_PIN_ABORTED)},
      {"locked a minute", 0x0300, {0x6405}, failed(UPG_PHASE_PIN_ENTRY, UPG_ST_PIN_LOCKED_1MIN)},
      {"locked ten minutes", 0x0300, {0x6408}, failed(UPG_PHASE_PIN_ENTRY, UPG_ST_PIN_LOCKED_10MIN)},
      {"locked an hour", 0x0300, {0x6410}, failed(UPG_PHASE_PIN_ENTRY, UPG_ST_PIN_LOCKED_1H)},
      {"locked a day, shown as aborted", 0x0300, {0x6415}, failed(UPG_PHASE_PIN_ENTRY, UPG_ST_PIN_ABORTED)},
      {"entry timed out three times", 0x0203, {0x6400, 0x6400, 0x6400},
       failed(UPG_PHASE_PIN_ENTRY, UPG_ST_ENTRY_TIMEOUT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto terminal = DriverTerminal();
    terminal.bcdDevice = c.bcdDevice;
    terminal.detachAnswers = c.answers;
    Load(terminal);
    const auto backup = Path(std::string(c.name) + ".bak");
    ASSERT_EQ(Start(FirmwareImage(640), &backup), 0u);

    EXPECT_EQ(Finish(), c.expected);
    EXPECT_TRUE(std::filesystem::exists(backup));
    EXPECT_TRUE(ReadFile(backup).empty());
    Inspect([&](const sim::Terminal& t) {
      EXPECT_EQ(CountRequests(t, "DETACH"), c.answers.size());
      EXPECT_EQ(t.CurrentPresence().mode, sim::Mode::Application);
    });
  }
}

TEST_F(Failures, PinDialogueDetoursThatEndInATransfer) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> answers;
    std::uint32_t finalCode;
    std::vector<std::uint32_t> codesSeen;
  };
  const Case cases[] = {
      {"idle screen three times", {0x6941, 0x6941, 0x6941, 0x9000}, UPG_ST_HINT_IDLE_SCREEN, {128}},
      {"wrong PIN between idle screens", {0x6941, 0x63C2, 0x6941, 0x9000}, UPG_ST_HINT_WRONG_PIN, {128, 129}},
      {"entry timed out twice", {0x6400, 0x6400, 0x9000}, UPG_ST_OK, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto terminal = DriverTerminal();
    terminal.bcdDevice = 0x0203;
    terminal.detachAnswers = c.answers;
    Load(terminal);
    const auto image = FirmwareImage(640);
    ASSERT_EQ(Start(image), 0u);

    // A hint stays until a later step writes another code; a clean end writes none.
    EXPECT_EQ(FollowStatusCodes(), c.codesSeen);
    EXPECT_EQ(Finish(), (StatusBlock{0, 100, UPG_PHASE_DONE, c.finalCode}));
    ExpectReceived(image);
  }
}

TEST_F(Failures, UnplugDuringThePinDialogue) {
  auto terminal = DriverTerminal();
  terminal.bcdDevice = 0x0203;
  terminal.detachAnswers = {0x6941};
  Load(terminal);
  const auto backup = Path("unplugged.bak");
  ASSERT_EQ(Start(FirmwareImage(640), &backup), 0u);
  while (ReadStatus().statusCode != UPG_ST_HINT_IDLE_SCREEN) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_EQ(bus_->Unplug(kSimName), "");

  EXPECT_EQ(Finish(), (StatusBlock{0, 0, UPG_PHASE_PIN_ENTRY, UPG_ST_DEVICE_LOST}));
  EXPECT_TRUE(ReadFile(backup).empty());
  Inspect([](const sim::Terminal& t) { EXPECT_LE(CountRequests(t, "DETACH"), 2u); });
}

TEST_F(Failures, DfuTransferOutcomes) {
  struct Case {
    const char* name;
    void (*adjust)(sim::TerminalConfig&);
    StatusBlock expected;
  };
  const Case cases[] = {
      {"bStatus error after a block",
       [](sim::TerminalConfig& t) { t.faults.errorAtBlock = sim::DownloadError{2, DFU_STATUS_ERR_WRITE}; },
       {0, 20, UPG_PHASE_DONE, DFU_STATUS_ERR_WRITE}},
      {"removed during the download", [](sim::TerminalConfig& t) { t.faults.removeAtBlock = 3; },
       {0, 30, UPG_PHASE_DONE, UPG_ST_DEVICE_LOST}},
      {"back in DFU mode after manifestation",
       [](sim::TerminalConfig& t) { t.faults.dfuAfterManifestation = DFU_STATUS_ERR_FIRMWARE; },
       {0, 100, UPG_PHASE_DONE, DFU_STATUS_ERR_FIRMWARE}},
      {"starts in a state no transfer may begin in",
       [](sim::TerminalConfig& t) { t.faults.startState = DFU_STATE_DNLOAD_IDLE; },
       {0, 0, UPG_PHASE_DONE, UPG_ST_UNEXPECTED_STATE}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto terminal = DriverTerminal();
    c.adjust(terminal);
    Load(terminal);
    ASSERT_EQ(Start(FirmwareImage(640)), 0u);
    EXPECT_EQ(Finish(), c.expected);
    ExpectNoPacingViolation();
  }
}

}  // namespace
}  // namespace pxt::test
