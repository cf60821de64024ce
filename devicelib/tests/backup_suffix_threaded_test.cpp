// The suffix the DFU transfer writes after a backup, with the machine run on a
// terminal already in DFU mode: the release it carries comes from the image's
// own header where we can read one, else from what the terminal said of itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dfu_state_machine.h"
#include "driver_lookup.h"
#include "status_block.h"
#include "transfer_job.h"
#include "transfer_sim_fixture.h"

namespace pxt::test {
namespace {

using BackupSuffix = SimulatedTransfer;

TEST_F(BackupSuffix, ReleaseComesFromTheHeaderOrFromTheTerminal) {
  struct Case {
    const char* name;
    std::uint8_t firstByte;  // bits 4-7: the image's format
    std::uint16_t release;   // what the terminal reported in application mode
    std::uint16_t bcdDevice;
  };
  const Case cases[] = {
      {"header read: its version word", 0x00, 0x0203, 0x0202},
      {"header of an unknown format: the terminal's release", 0x20, 0x0203, 0x0203},
      {"unknown format, release not known", 0xF0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto terminal = DriverTerminal();
    terminal.faults.startState = DFU_STATE_DFU_IDLE;
    terminal.image[0] = c.firstByte;
    Load(terminal);
    const auto backupPath = Path(std::string(c.name) + ".bak");
    TransferJob job;
    ASSERT_FALSE(BackupFile::Create(backupPath.c_str(), job.backupFile));

    const std::uint16_t dfuProduct = VOXA_DFU_PRODUCT_ID;
    std::uint8_t descriptor[kDeviceDescriptorSize] = {};
    job.device = ShareDevice(OpenDriverDevice(VOXA_GUID_VENDOR_DRIVER, &dfuProduct, kSimSerial, descriptor));
    ASSERT_TRUE(job.device);
    job.watch = RemovalWatch::Arm(job.device);
    ASSERT_TRUE(job.watch);
    const auto image = WithoutSuffix(FirmwareImage(640));
    job.arrivalEvent = ArrivalEvent();
    job.imageData = image.data();
    job.imageLength = static_cast<std::uint32_t>(image.size());
    job.transferSize = terminal.dfu.transferSize;
    job.manifestationTolerant = true;
    job.deviceProductId = 0x1309;
    job.deviceRelease = c.release;
    EXPECT_EQ(RunDfuStateMachine(job), 0u);
    job.device.reset();
    EXPECT_TRUE(job.watch.EndAndWaitForClose());

    ExpectBackup(ReadFile(backupPath), terminal.image, 0x1309, c.bcdDevice);
    ExpectReceived(FirmwareImage(640));
  }
}

}  // namespace
}  // namespace pxt::test
