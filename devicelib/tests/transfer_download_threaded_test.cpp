// Complete transfers against simulated terminals: downloads of every shape,
// backups before them, terminals that start in DFU mode or in dfuERROR.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "transfer_sim_fixture.h"

namespace pxt::test {
namespace {

using Transfer = SimulatedTransfer;

const StatusBlock kCleanRun{0, 100, UPG_PHASE_DONE, UPG_ST_OK};

// The download requests as the terminal logged them, with the request variant
// the driver was asked for: "" or " EX".
std::vector<std::string> DownloadRequests(const sim::Terminal& t, const std::string& variant) {
  std::vector<std::string> found;
  for (const auto& r : t.Requests()) {
    if (r.text.rfind("DNLOAD", 0) != 0) continue;
    const bool ex = r.text.size() > 3 && r.text.compare(r.text.size() - 3, 3, " EX") == 0;
    EXPECT_EQ(ex ? " EX" : "", variant) << r.text;
    found.push_back(ex ? r.text.substr(0, r.text.size() - 3) : r.text);
  }
  return found;
}

TEST_F(Transfer, CleanDownloadsOfEveryShape) {
  struct Case {
    const char* name;
    std::uint8_t attributes;
    std::uint8_t driverInfo;
    std::size_t payload;
    std::vector<std::string> downloads;  // the requests as the terminal saw them
  };
  const std::vector<std::string> tenBlocksAndEnd = {
      "DNLOAD 64", "DNLOAD 64", "DNLOAD 64", "DNLOAD 64", "DNLOAD 64", "DNLOAD 64",
      "DNLOAD 64", "DNLOAD 64", "DNLOAD 64", "DNLOAD 64", "DNLOAD 0"};
  const Case cases[] = {
      {"exact multiple of the block, tolerant", 0x07, 1, 640, tenBlocksAndEnd},
      {"shorter than one block", 0x07, 1, 300 - 256, {"DNLOAD 44", "DNLOAD 0"}},
      {"not tolerant, reset by the host", 0x01, 1, 640, tenBlocksAndEnd},
      {"not tolerant, detaches by itself", 0x09, 1, 640, tenBlocksAndEnd},
      {"second transfer request of the driver", 0x07, 2, 640, tenBlocksAndEnd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto terminal = DriverTerminal();
    terminal.dfu.attributes = c.attributes;
    terminal.dfu.driverInfo = c.driverInfo;
    Load(terminal);
    const auto image = FirmwareImage(c.payload);
    ASSERT_EQ(Start(image), 0u);
    EXPECT_EQ(Finish(), kCleanRun);
    ExpectReceived(image);
    Inspect([&](const sim::Terminal& t) {
      EXPECT_EQ(DownloadRequests(t, c.driverInfo >= 2 ? " EX" : ""), c.downloads);
      EXPECT_EQ(t.CurrentPresence().mode, sim::Mode::Application);
    });
  }
}

TEST_F(Transfer, VersionOfTheNewFirmwareIsWhatTheTerminalRunsAfterwards) {
  Load(DriverTerminal());
  const auto image = FirmwareImage(1000, 0x0321);
  ASSERT_EQ(Start(image), 0u);
  EXPECT_EQ(Finish(), kCleanRun);
  Inspect([](const sim::Terminal& t) { EXPECT_EQ(t.Firmware(), *sim::Version::Parse("3.21")); });
}

TEST_F(Transfer, BackupThenDownload) {
  struct Case {
    const char* name;
    std::uint16_t transferSize;
    std::size_t firmwareSize;  // 0: the fixture's 4,000 bytes of version 2.02
    std::uint16_t bcdDevice;   // expected in the backup's suffix
  };
  const Case cases[] = {
      {"blocks of the transfer size", 64, 0, 0x0202},
      {"transfer size above the upload buffer", 4096, 0, 0x0202},
      {"firmware an exact multiple of the block", 64, 4096, 0x0321},
      {"firmware shorter than its version word", 64, 100, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto terminal = DriverTerminal();
    terminal.dfu.transferSize = c.transferSize;
    if (c.firmwareSize > 0) terminal.image = WithoutSuffix(FirmwareImage(c.firmwareSize, 0x0321));
    Load(terminal);
    const auto firmware = CurrentFirmware();
    const auto backup = Path(std::string(c.name) + ".bak");
    const auto image = FirmwareImage(700);
    ASSERT_EQ(Start(image, &backup), 0u);

    const StatusBlock expected{static_cast<std::uint32_t>(firmware.size()), 100, UPG_PHASE_DONE, UPG_ST_OK};
    EXPECT_EQ(Finish(), expected);
    ExpectBackup(ReadFile(backup), firmware, 0x1300, c.bcdDevice);
    ExpectReceived(image);
    Inspect([&](const sim::Terminal& t) {
      EXPECT_EQ(t.Uploads(), 1u);
      for (const auto& r : t.Requests()) {
        EXPECT_EQ(r.text.find("STALL"), std::string::npos) << r.text;
      }
    });
  }
}

// Firmware whose header names no format we can read is the terminal's firmware
// all the same: the backup gets its suffix, the download goes on, and the backup
// puts the old firmware back when it is downloaded in its turn.
TEST_F(Transfer, BackupOfAnUnknownImageFormatIsCompleteAndRestores) {
  auto terminal = DriverTerminal();
  terminal.image = WithoutSuffix(FirmwareImage(500));
  terminal.image[0] = 0x20;
  terminal.bcdDevice = 0x0201;  // below the releases that ask for a PIN
  Load(terminal);
  const auto backupPath = Path("unknown.bak");
  const auto image = FirmwareImage(700);
  ASSERT_EQ(Start(image, &backupPath), 0u);

  EXPECT_EQ(Finish(), (StatusBlock{500, 100, UPG_PHASE_DONE, UPG_ST_OK}));
  ExpectReceived(image);
  const auto backup = ReadFile(backupPath);
  ASSERT_EQ(backup.size(), terminal.image.size() + kDfuSuffixLength);
  EXPECT_TRUE(std::equal(terminal.image.begin(), terminal.image.end(), backup.begin()));
  ImageSuffix suffix;
  ASSERT_EQ(CheckImageSuffix(backup.data(), static_cast<std::uint32_t>(backup.size()), &suffix), std::error_code());
  EXPECT_EQ(suffix.idProduct, 0x1300);
  // The header names no version: the suffix carries the terminal's own release.
  const std::uint8_t* tail = backup.data() + terminal.image.size();
  EXPECT_EQ(tail[0] | tail[1] << 8, 0x0201);

  ASSERT_EQ(Start(backup), 0u);
  EXPECT_EQ(Finish(), kCleanRun);
  ExpectReceived(backup);
  EXPECT_EQ(CurrentFirmware(), terminal.image);
}

TEST_F(Transfer, TerminalsThatStartInDfuMode) {
  struct Case {
    const char* name;
    std::uint8_t startState;
    std::uint8_t startStatus;
    std::uint16_t dfuProductId;
  };
  const Case cases[] = {
      {"in dfuIDLE", DFU_STATE_DFU_IDLE, DFU_STATUS_OK, 0xDF55},
      {"in dfuERROR, cleared first", DFU_STATE_ERROR, DFU_STATUS_ERR_TARGET, 0xDF55},
      // Neighbouring product ids are not DFU mode: transfer_reconnect_threaded_test.
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto terminal = DriverTerminal();
    terminal.faults.startState = c.startState;
    terminal.faults.startStatus = c.startStatus;
    terminal.dfu.productId = c.dfuProductId;
    Load(terminal);
    const auto firmware = CurrentFirmware();
    const auto backup = Path("dfu.bak");
    std::filesystem::remove(backup);
    // The suffix names another application product: the DFU-mode terminal is found all the same.
    const auto image = FirmwareImage(640, 0x0321, 0x1309);
    ASSERT_EQ(Start(image, &backup), 0u);

    EXPECT_EQ(Finish(), (StatusBlock{static_cast<std::uint32_t>(firmware.size()), 100, UPG_PHASE_DONE, 0}));
    // Its product string names the application product that goes into the suffix.
    ExpectBackup(ReadFile(backup), firmware, 0x1300, 0x0202);
    ExpectReceived(image);
    Inspect([](const sim::Terminal& t) {
      for (const auto& r : t.Requests()) EXPECT_EQ(r.text.rfind("DETACH", 0), std::string::npos) << r.text;
    });
  }
}

}  // namespace
}  // namespace pxt::test
