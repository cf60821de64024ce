// The terminal model driven by a scripted host: application mode, the detach
// exchange, DFU 1.1 transfers, the request rules, faults and the CT-API side.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sim_test_support.h"

namespace {

using simtest::ClockTest;
using simtest::Host;
using simtest::MakeConfig;

// Reads a USB string descriptor as text: byte 0 is bLength, byte 1 the type, then UTF-16LE code
// units, of which only the low byte is kept. The loop stops at bLength or at the vector's end,
// whichever comes first, so a short reply cannot overrun. For example {6, 3, 'A', 0, 'B', 0}
// yields "AB": i=2 and i=4 pass both bounds, and i=6 fails them.
std::string Narrow(const std::vector<std::uint8_t>& descriptor) {
  std::string text;
  for (std::size_t i = 2; i + 1 < descriptor.size() && i < descriptor[0]; i += 2)
    text += static_cast<char>(descriptor[i]);
  return text;
}

// Fixture with no members of its own; every test uses the clock_ inherited from ClockTest, which
// Host takes to time polls, detach timeouts and re-enumeration.
class TerminalTest : public ClockTest {};

TEST_F(TerminalTest, ApplicationModePresentsItsDescriptors) {
  sim::Terminal t(MakeConfig());
  Host host(t, clock_);
  // The standard device descriptor is 18 bytes; asking for exactly that catches a longer or
  // shorter reply.
  const auto device = host.Request(IOCTL_DFU_GET_DEVICE_DESCRIPTOR, {}, 18).output;
  ASSERT_EQ(device.size(), 18u);
  // Little-endian words at offsets 8, 10 and 12 of a USB device descriptor are idVendor, idProduct
  // and bcdDevice.
  EXPECT_EQ(device[8] | device[9] << 8, 0x0780);
  EXPECT_EQ(device[10] | device[11] << 8, 0x1300);
  EXPECT_EQ(device[12] | device[13] << 8, 0x0320);
  // Byte 15 is iProduct and byte 16 iSerialNumber; 255 is the largest length a one-byte bLength
  // can state, so the whole string always fits.
  EXPECT_EQ(Narrow(host.Request(IOCTL_DFU_GET_STRING_DESCRIPTOR, {device[15]}, 255).output),
            "NOVTM VOXA 530 V.03.20");
  EXPECT_EQ(Narrow(host.Request(IOCTL_DFU_GET_STRING_DESCRIPTOR, {device[16]}, 255).output), "0123456789ABCDEF");
  const auto functional = host.Request(IOCTL_DFU_GET_FUNCTIONAL_DESCRIPTOR, {}, 9).output;
  // DFU 1.1 functional descriptor: bmAttributes 0x07, wDetachTimeOut 1000 (0xE8,0x03),
  // wTransferSize 512 (0x00,0x02) and bcdDFUVersion 1.10 (0x10,0x01), all little-endian.
  EXPECT_EQ(functional, (std::vector<std::uint8_t>{9, 0x21, 0x07, 0xE8, 0x03, 0x00, 0x02, 0x10, 0x01}));
  EXPECT_EQ(host.GetState(), DFU_STATE_APP_IDLE);
}

// One row of the product-name table: the case name, both versions in the terminal's own text form,
// whether it starts in DFU mode, and the expected product string.
struct ProductCase {
  const char* name;
  const char* firmware;
  const char* loader;
  bool dfuMode;
  const char* product;
};

class DefaultProductTest : public ClockTest, public ::testing::WithParamInterface<ProductCase> {};

// A dotted-version name carries the maker id, the model word, both versions
// three-part and the mode word, the running part's version after "V ".
TEST_P(DefaultProductTest, NameCarriesWhatTheTerminalRuns) {
  const ProductCase& pc = GetParam();
  sim::TerminalConfig c = MakeConfig();
  // A product id other than the default makes the DFU-mode names end in PID_1310, showing that the
  // suffix follows the configured id.
  c.productId = 0x1310;
  c.firmware = *sim::Version::Parse(pc.firmware);
  c.loader = *sim::Version::Parse(pc.loader);
  // Starting in dfuIDLE puts the terminal in DFU mode, so the loader is the running part: in the
  // expected names its version then follows "DFU V" and the firmware moves to the "V." slot.
  if (pc.dfuMode) c.faults.startState = DFU_STATE_DFU_IDLE;
  sim::Terminal t(c);
  EXPECT_EQ(t.CurrentProduct(), pc.product);
}

// "3.20" and "1.05" are the two-part BCD form, "3.5.1" the dotted form. A BCD terminal's name
// carries only the firmware as "V.03.20" and never the loader.
INSTANTIATE_TEST_SUITE_P(
    Forms, DefaultProductTest,
    ::testing::Values(ProductCase{"DottedApplication", "3.5.1", "1.0.4", false, "NOVTM VOXA 530 RTM V 3.5.1 V.1.0.4"},
                      ProductCase{"DottedDfu", "3.5.1", "1.0.4", true, "NOVTM VOXA 530 DFU V 1.0.4 V.3.5.1 PID_1310"},
                      ProductCase{"BcdApplication", "3.20", "1.05", false, "NOVTM VOXA 530 V.03.20"},
                      ProductCase{"BcdDfu", "3.20", "1.05", true, "NOVTM VOXA 530 DFU V.03.20 PID_1310"}),
    [](const ::testing::TestParamInfo<ProductCase>& p) { return std::string(p.param.name); });

TEST_F(TerminalTest, DetachAnswersFollowTheScriptAndAResetBringsDfuMode) {
  sim::TerminalConfig c = MakeConfig();
  // One answer is used per DETACH, in order. The trace below shows 0x6941 and 0x6300 returned as
  // the status word with the state still appIDLE; only 0x9000 moves it to appDETACH.
  c.detachAnswers = {0x6941, 0x6300, 0x9000};
  sim::Terminal t(c);
  Host host(t, clock_);
  // wDetachTimeOut as a little-endian word: 0x03E8 is 1000.
  const std::vector<std::uint8_t> timeout{0xE8, 0x03};
  EXPECT_EQ(host.Request(IOCTL_DFU_DETACH, timeout, 2).output, (std::vector<std::uint8_t>{0x69, 0x41}));
  EXPECT_EQ(host.Request(IOCTL_DFU_DETACH, timeout, 2).output, (std::vector<std::uint8_t>{0x63, 0x00}));
  EXPECT_EQ(host.GetState(), DFU_STATE_APP_IDLE);
  EXPECT_EQ(host.Request(IOCTL_DFU_DETACH, timeout, 2).output, (std::vector<std::uint8_t>{0x90, 0x00}));
  EXPECT_EQ(host.GetState(), DFU_STATE_APP_DETACH);
  EXPECT_TRUE(t.CurrentPresence().present);  // will-detach clear: waits for the host's reset

  // A bus reset taken in appDETACH starts re-enumeration, so the terminal is absent at once.
  host.Request(IOCTL_DFU_BUS_RESET);
  EXPECT_FALSE(t.CurrentPresence().present);
  // Waiting 99 and then 1 pins the reappearance to exactly 100 after the reset, not sooner.
  host.Wait(99);
  EXPECT_FALSE(t.CurrentPresence().present);
  host.Wait(1);
  ASSERT_TRUE(t.CurrentPresence().present);
  EXPECT_EQ(t.CurrentPresence().mode, sim::Mode::Dfu);
  // The generation counts re-enumerations, so the first one gives 1.
  EXPECT_EQ(t.CurrentPresence().generation, 1u);
  // In DFU mode the terminal presents id 0xDF55, and its name keeps the application's id 0x1300 as
  // the PID_1300 suffix.
  EXPECT_EQ(t.CurrentProductId(), 0xDF55);
  EXPECT_NE(t.CurrentProduct().find("PID_1300"), std::string::npos);
  EXPECT_EQ(host.GetState(), DFU_STATE_DFU_IDLE);
}

// Once the detach timeout runs out with no reset, the state drops back to appIDLE, and a later
// reset no longer makes the terminal leave.
TEST_F(TerminalTest, DetachTimeoutWithoutResetReturnsToTheApplication) {
  sim::Terminal t(MakeConfig());
  Host host(t, clock_);
  host.Request(IOCTL_DFU_DETACH, {0xE8, 0x03}, 2);
  ASSERT_EQ(host.GetState(), DFU_STATE_APP_DETACH);
  host.Wait(1000);
  EXPECT_EQ(host.GetState(), DFU_STATE_APP_IDLE);
  host.Request(IOCTL_DFU_BUS_RESET);
  EXPECT_TRUE(t.CurrentPresence().present);
}

TEST_F(TerminalTest, WillDetachTerminalLeavesAtOnceAndMayDropItsSerial) {
  sim::TerminalConfig c = MakeConfig();
  // 0x0F is 0x07 plus bit 3, bitWillDetach: the terminal detaches by itself right after the DETACH
  // instead of waiting for the host's reset.
  c.dfu.attributes = 0x0F;
  // Without keepsSerial the DFU-mode descriptor has iSerialNumber 0, so asking for string 3, the
  // index the serial uses in these tests, fails with kErrorGenFailure.
  c.dfu.keepsSerial = false;
  sim::Terminal t(c);
  Host host(t, clock_);
  host.Request(IOCTL_DFU_DETACH, {0xE8, 0x03}, 2);
  EXPECT_FALSE(t.CurrentPresence().present);
  host.Wait(100);
  ASSERT_TRUE(t.CurrentPresence().present);
  EXPECT_FALSE(t.PresentsSerial());
  const auto device = host.Request(IOCTL_DFU_GET_DEVICE_DESCRIPTOR, {}, 18).output;
  EXPECT_EQ(device[16], 0);
  EXPECT_EQ(host.Request(IOCTL_DFU_GET_STRING_DESCRIPTOR, {3}, 255).error, sim::kErrorGenFailure);
}

// A terminal that leaves as it takes the detach: the USB request never gets
// its status stage; one that refuses stays and answers.
TEST_F(TerminalTest, LeavingDuringTheDetachLosesTheAnswerAndComesBackInItsLoader) {
  // Setup fields in USB order: bmRequestType, bRequest, wValue 1000 (the timeout), wIndex 1,
  // wLength 2. wLength 2 gives room for a status word. Going straight to UsbControl exposes the
  // outcome of that single USB request rather than the driver's mapping of it.
  const platform::UsbSetup withWord{platform::DFU_REQUEST_IN, platform::DFU_REQ_DETACH, 1000, 1, 2};
  // leave chooses how the lost status stage shows up; answer is the status word scripted for the
  // one DETACH; outcome and leaves are what must follow.
  struct Case {
    const char* name;
    sim::LeaveDuringDetach leave;
    std::uint16_t answer;
    platform::UsbOutcome outcome;
    bool leaves;
  };
  const Case cases[] = {
      {"gone", sim::LeaveDuringDetach::Gone, 0x9000, platform::UsbOutcome::Gone, true},
      {"I/O error", sim::LeaveDuringDetach::IoError, 0x9000, platform::UsbOutcome::Failed, true},
      {"refused: it stays", sim::LeaveDuringDetach::Gone, 0x6900, platform::UsbOutcome::Done, false},
      {"PIN dialogue: it stays", sim::LeaveDuringDetach::Gone, 0x6941, platform::UsbOutcome::Done, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::TerminalConfig config = MakeConfig();
    config.dfu.attributes = 0x03;  // not even will-detach: the fault makes it leave at once
    config.detachAnswers = {c.answer};
    config.faults.leavesDuringDetach = c.leave;
    // A loader serial distinct from config.serial makes the string read at the end show which part
    // is running.
    config.faults.loaderSerial = "L0ADER0000000001";
    sim::Terminal t(config);
    Host host(t, clock_);
    // The leaving cases report Gone or Failed, because the answer was lost; the refusals 0x6900
    // and 0x6941 complete with Done and the terminal stays.
    EXPECT_EQ(t.UsbControl(withWord, {}).outcome, c.outcome);
    EXPECT_EQ(t.CurrentPresence().present, !c.leaves);
    // After the re-enumeration delay every case is present again; only the ones that left come
    // back in DFU mode.
    host.Wait(config.dfu.reenumerationDelay);
    ASSERT_TRUE(t.CurrentPresence().present);
    EXPECT_EQ(t.CurrentPresence().mode, c.leaves ? sim::Mode::Dfu : sim::Mode::Application);
    const auto serial = host.Request(IOCTL_DFU_GET_STRING_DESCRIPTOR, {3}, 255).output;
    EXPECT_EQ(Narrow(serial), c.leaves ? "L0ADER0000000001" : config.serial);
  }
}

// imageSize is the download's length, transferSize both wTransferSize and the block size used,
// tolerant sets the manifestation-tolerant bit, backup uploads the old image first, and
// currentImageSize is that old image's length.
struct TransferCase {
  const char* name;
  std::size_t imageSize;
  std::uint16_t transferSize;
  bool tolerant;
  bool backup;
  std::size_t currentImageSize;
};

class DfuTransferTest : public ClockTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(DfuTransferTest, DownloadsManifestsAndRunsTheNewImage) {
  const TransferCase& tc = GetParam();
  sim::TerminalConfig c = MakeConfig();
  // Starting in dfuIDLE skips the detach, so the test covers only the transfer.
  c.faults.startState = DFU_STATE_DFU_IDLE;
  c.dfu.transferSize = tc.transferSize;
  // 0x03 is canDnload plus canUpload; 0x04 adds bitManifestationTolerant.
  c.dfu.attributes = static_cast<std::uint8_t>(0x03 | (tc.tolerant ? 0x04 : 0));
  // The old image carries BCD words; firmware 3.4.0 and loader 1.0.3 differ from the new image's
  // versions, so the checks after the reset can only pass if the new ones were adopted.
  c.image = simtest::OldImage(tc.currentImageSize, 0x0320, 0x0105);
  c.firmware = *sim::Version::Parse("3.4.0");
  c.loader = *sim::Version::Parse("1.0.3");
  sim::Terminal t(c);
  Host host(t, clock_);

  if (tc.backup) {
    // UploadAll must return the stored image byte for byte and leave dfuIDLE; Uploads counts only
    // completed uploads, so it is 1 here.
    EXPECT_EQ(host.UploadAll(tc.transferSize), c.image);
    EXPECT_EQ(host.GetState(), DFU_STATE_DFU_IDLE);
    EXPECT_EQ(t.Uploads(), 1u);
  }
  // The PPU image's words hold one version part per byte: 0x030501 becomes 3.5.1 and 0x010004
  // becomes 1.0.4, as the checks below expect, and 77 is the build.
  const auto image = simtest::PpuImage(tc.imageSize, 0x030501, 0x010004, 77);
  host.DownloadAll(image, tc.transferSize);
  // DownloadAll may fail a fatal assertion; returning stops the later checks from failing on a
  // transfer that never finished.
  if (HasFatalFailure()) return;

  const simtest::DfuStatus manifest = host.GetStatus();
  EXPECT_EQ(manifest.state, DFU_STATE_MANIFEST);
  // Waiting exactly the 300 the status asks for keeps the host within pacing, which the zero
  // PacingViolations check below confirms.
  EXPECT_EQ(manifest.poll, 300u);
  host.Wait(manifest.poll);
  // A tolerant terminal goes back to dfuIDLE after manifestation; otherwise it sits in
  // MANIFEST-WAIT-RESET, still present, until the host resets it.
  if (tc.tolerant) {
    EXPECT_EQ(host.GetStatus().state, DFU_STATE_DFU_IDLE);
  } else {
    EXPECT_EQ(t.State(), DFU_STATE_MANIFEST_WAIT_RESET);
    EXPECT_TRUE(t.CurrentPresence().present);  // waits for the host's reset
  }
  // In both branches the reset starts the new application, which is present after 100.
  host.Request(IOCTL_DFU_BUS_RESET);
  host.Wait(100);
  ASSERT_TRUE(t.CurrentPresence().present);
  EXPECT_EQ(t.CurrentPresence().mode, sim::Mode::Application);
  EXPECT_EQ(t.Firmware().Text(), "3.5.1");
  EXPECT_EQ(t.Loader().Text(), "1.0.4");
  EXPECT_EQ(t.Build(), 77u);
  EXPECT_EQ(t.CurrentImage(), t.LastDownload());
  EXPECT_EQ(t.LastDownload(), image);
  EXPECT_EQ(t.PacingViolations(), 0u);
  EXPECT_EQ(t.Stalls(), 0u);
  EXPECT_NE(t.StateJson().find("\"firmware\":\"3.5.1\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, DfuTransferTest,
    ::testing::Values(TransferCase{"ExactMultiple", 2048, 512, false, false, 1000},
                      TransferCase{"ShorterThanOneBlock", 400, 512, true, false, 1000},
                      TransferCase{"BackupThenDownload", 1500, 512, false, true, 1300},
                      TransferCase{"BackupOfExactMultipleTolerant", 1024, 256, true, true, 1024}),
    [](const ::testing::TestParamInfo<TransferCase>& p) { return std::string(p.param.name); });

struct AdoptCase {
  const char* name;
  // The firmware and loader strings use the terminal's own form: two parts is BCD, three parts is
  // dotted.
  const char* firmware;  // the terminal's own form: "3.20" BCD, "3.5.1" dotted
  const char* loader;
  bool ppuImage;         // else the older layout with BCD words
  std::uint32_t imageFirmware, imageLoader;
  const char* firmwareAfter;
  const char* loaderAfter;
  std::uint16_t bcdDeviceAfter;
  const char* productAfter;
};

class AdoptVersionsTest : public ClockTest, public ::testing::WithParamInterface<AdoptCase> {};

// The terminal reports the image's versions in its own form: the layout of
// the image never turns a BCD terminal into a dotted one or back.
TEST_P(AdoptVersionsTest, NewImageIsReportedInTheTerminalsForm) {
  const AdoptCase& ac = GetParam();
  sim::TerminalConfig c = MakeConfig();
  c.attach = sim::AttachKind::Com;
  c.comPort = 3;
  c.firmware = *sim::Version::Parse(ac.firmware);
  c.loader = *sim::Version::Parse(ac.loader);
  c.faults.startState = DFU_STATE_DFU_IDLE;
  c.dfu.attributes = 0x07;
  sim::Terminal t(c);
  Host host(t, clock_);
  // PpuImage takes 24-bit words with one byte per part, while OldImage takes 16-bit BCD words,
  // hence the narrowing casts for the older layout.
  const auto image = ac.ppuImage ? simtest::PpuImage(1000, ac.imageFirmware, ac.imageLoader, 5)
                                 : simtest::OldImage(1000, static_cast<std::uint16_t>(ac.imageFirmware),
                                                     static_cast<std::uint16_t>(ac.imageLoader));
  host.DownloadAll(image, 512);
  if (HasFatalFailure()) return;
  // Waiting the poll asked for in MANIFEST lets manifestation end before the reset, since
  // attributes 0x07 make the terminal tolerant.
  host.Wait(host.GetStatus().poll);
  host.Request(IOCTL_DFU_BUS_RESET);
  host.Wait(100);
  ASSERT_EQ(t.CurrentPresence().mode, sim::Mode::Application);
  EXPECT_EQ(t.Firmware().Text(), ac.firmwareAfter);
  EXPECT_EQ(t.Loader().Text(), ac.loaderAfter);
  EXPECT_EQ(t.CurrentBcdDevice(), ac.bcdDeviceAfter);
  EXPECT_EQ(t.CurrentProduct(), ac.productAfter);
  // Bytes 50 to 58 of the manufacturer data hold the firmware as three zero-padded three-digit
  // fields, for example 3.6.0 becomes "003006000".
  const std::vector<std::uint8_t> data = t.ManufacturerData();
  const auto digits = *sim::Version::Parse(ac.firmwareAfter);
  char expected[16];
  // Nine digits plus the terminator fit the 16-byte buffer.
  std::snprintf(expected, sizeof expected, "%03u%03u%03u", digits.major, digits.minor, digits.patch);
  EXPECT_EQ(std::string(data.begin() + 50, data.begin() + 59), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, AdoptVersionsTest,
    ::testing::Values(
        AdoptCase{"BcdTerminalPpuImage", "3.20", "1.05", true, 0x031500, 0, "3.21", "1.05", 0x0321,
                  "NOVTM VOXA 530 V.03.21"},
        AdoptCase{"BcdTerminalPpuImageWithLoader", "3.20", "1.05", true, 0x030601, 0x010600, "3.06", "1.06", 0x0306,
                  "NOVTM VOXA 530 V.03.06"},
        AdoptCase{"BcdTerminalPartAbove99KeepsItsVersion", "3.20", "1.05", true, 0x036400, 0, "3.20", "1.05", 0x0320,
                  "NOVTM VOXA 530 V.03.20"},
        AdoptCase{"BcdTerminalOldImage", "3.20", "1.05", false, 0x0321, 0x0106, "3.21", "1.06", 0x0321,
                  "NOVTM VOXA 530 V.03.21"},
        AdoptCase{"DottedTerminalPpuImage", "3.5.1", "1.0.4", true, 0x030600, 0x010100, "3.6.0", "1.1.0", 0x0306,
                  "NOVTM VOXA 530 RTM V 3.6.0 V.1.1.0"},
        AdoptCase{"DottedTerminalOldImage", "3.5.1", "1.0.4", false, 0x0321, 0, "3.21.0", "1.0.4", 0x0321,
                  "NOVTM VOXA 530 RTM V 3.21.0 V.1.0.4"}),
    [](const ::testing::TestParamInfo<AdoptCase>& p) { return std::string(p.param.name); });

// The terminal starts in dfuERROR with errWRITE: the first GETSTATUS reports both, and CLRSTATUS
// must succeed and leave dfuIDLE with status OK.
TEST_F(TerminalTest, ErrorAtStartIsClearedToIdle) {
  sim::TerminalConfig c = MakeConfig();
  c.faults.startState = DFU_STATE_ERROR;
  c.faults.startStatus = DFU_STATUS_ERR_WRITE;
  sim::Terminal t(c);
  Host host(t, clock_);
  const simtest::DfuStatus s = host.GetStatus();
  EXPECT_EQ(s.state, DFU_STATE_ERROR);
  EXPECT_EQ(s.bStatus, DFU_STATUS_ERR_WRITE);
  EXPECT_EQ(host.Request(IOCTL_DFU_CLRSTATUS).error, 0u);
  EXPECT_EQ(host.GetStatus().state, DFU_STATE_DFU_IDLE);
  EXPECT_EQ(host.GetStatus().bStatus, DFU_STATUS_OK);
}

// inputSize is the length of the data the driver sends, capacity the room given for the reply, and
// stalls how many stalls the single driver request must produce.
struct StallCase {
  const char* name;
  bool startDownload;  // one block sent and polled to dfuDNLOAD-IDLE first
  std::uint32_t code;
  std::size_t inputSize;
  std::uint32_t capacity;
  std::uint32_t stalls = 1;  // USB requests the driver request became, each stalled
};

class StallTest : public ClockTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(StallTest, RequestTheStateForbidsStalls) {
  const StallCase& sc = GetParam();
  sim::TerminalConfig c = MakeConfig();
  c.faults.startState = DFU_STATE_DFU_IDLE;
  // A zero poll timeout lets the test poll one block straight to dfuDNLOAD-IDLE without waiting.
  c.dfu.pollTimeout = 0;
  sim::Terminal t(c);
  Host host(t, clock_);
  if (sc.startDownload) {
    const std::vector<std::uint8_t> block(512, 1);
    ASSERT_EQ(host.Download(block.data(), block.size()), 0u);
    ASSERT_EQ(host.GetStatus().state, DFU_STATE_DNLOAD_IDLE);
  }
  // Each forbidden request must reach the driver as kErrorGenFailure and leave dfuERROR with
  // errSTALLEDPKT.
  const sim::DriverReply r = host.Request(sc.code, std::vector<std::uint8_t>(sc.inputSize, 0), sc.capacity);
  EXPECT_EQ(r.error, sim::kErrorGenFailure);
  const simtest::DfuStatus s = host.GetStatus();
  EXPECT_EQ(s.state, DFU_STATE_ERROR);
  EXPECT_EQ(s.bStatus, DFU_STATUS_ERR_STALLEDPKT);
  EXPECT_EQ(t.Stalls(), sc.stalls);
}

// The cases cover CLRSTATUS with no error, a zero-length DNLOAD with no download to end, DETACH
// while already in DFU mode, a 513-byte block against wTransferSize 512, and an UPLOAD in
// dfuDNLOAD-IDLE.
INSTANTIATE_TEST_SUITE_P(
    Rules, StallTest,
    ::testing::Values(StallCase{"ClearStatusInIdle", false, IOCTL_DFU_CLRSTATUS, 0, 0},
                      StallCase{"ZeroLengthDownloadInIdle", false, IOCTL_DFU_TRANSFER, 0, 0},
                      StallCase{"DetachInDfuMode", false, IOCTL_DFU_DETACH, 2, 0},
                      // With room for a status word the driver sends that form first, then the plain one.
                      StallCase{"StatusWordDetachInDfuMode", false, IOCTL_DFU_DETACH, 2, 2, 2},
                      StallCase{"BlockLongerThanTransferSize", false, IOCTL_DFU_TRANSFER, 513, 0},
                      StallCase{"UploadDuringDownload", true, IOCTL_DFU_TRANSFER, 0, 512}),
    [](const ::testing::TestParamInfo<StallCase>& p) { return std::string(p.param.name); });

// In application mode a request the state forbids stalls and takes a waiting
// appDETACH back to appIDLE (DFU 1.1): the terminal stays an application with
// nothing to report, and a reset no longer takes it to DFU mode.
TEST_F(TerminalTest, ForbiddenRequestsInApplicationModeFallBackToAppIdle) {
  using platform::DFU_REQUEST_OUT;
  // inAppDetach takes a DETACH first; setup and out are sent through UsbControl as one raw
  // request.
  struct Case {
    const char* name;
    bool inAppDetach;  // a DETACH taken first
    platform::UsbSetup setup;
    std::vector<std::uint8_t> out;
  };
  // The first case is a plain DETACH again in appDETACH, the second a DETACH carrying 2 bytes OUT
  // from appIDLE, and the third a DNLOAD in appDETACH.
  const Case cases[] = {
      {"plain DETACH again in appDETACH", true, {DFU_REQUEST_OUT, platform::DFU_REQ_DETACH, 1000, 1, 0}, {}},
      {"DETACH with an OUT data stage", false, {DFU_REQUEST_OUT, platform::DFU_REQ_DETACH, 1000, 1, 2}, {0, 0}},
      {"DNLOAD in appDETACH", true, {DFU_REQUEST_OUT, platform::DFU_REQ_DNLOAD, 0, 1, 4}, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::TerminalConfig config = MakeConfig();
    config.detachAnswers = {sim::kNoAnswer};  // a plain DFU 1.1 device
    sim::Terminal t(config);
    Host host(t, clock_);
    if (c.inAppDetach) {
      // Error 0 shows the scripted device accepted the detach.
      ASSERT_EQ(host.Request(IOCTL_DFU_DETACH, {0xE8, 0x03}, 2).error, 0u);
      ASSERT_EQ(host.GetState(), DFU_STATE_APP_DETACH);
    }
    // Taking the count here counts only the stall from the request under test.
    const std::uint32_t stallsBefore = t.Stalls();
    EXPECT_EQ(t.UsbControl(c.setup, c.out).outcome, platform::UsbOutcome::Stall);
    EXPECT_EQ(t.Stalls(), stallsBefore + 1);
    const simtest::DfuStatus s = host.GetStatus();
    EXPECT_EQ(s.state, DFU_STATE_APP_IDLE);
    EXPECT_EQ(s.bStatus, DFU_STATUS_OK);
    // After a reset and the full delay the terminal is still an application, so the stall has
    // dropped the waiting detach.
    host.Request(IOCTL_DFU_BUS_RESET);
    host.Wait(config.dfu.reenumerationDelay);
    EXPECT_EQ(t.CurrentPresence().mode, sim::Mode::Application);
  }
}

// MakeConfig's poll timeout is not zero here, so polling one unit early counts as a pacing
// violation, stalls, and sends the terminal to dfuERROR.
TEST_F(TerminalTest, PollSoonerThanAskedIsAViolationAndStalls) {
  sim::TerminalConfig c = MakeConfig();
  c.faults.startState = DFU_STATE_DFU_IDLE;
  sim::Terminal t(c);
  Host host(t, clock_);
  const std::vector<std::uint8_t> block(100, 1);
  host.Download(block.data(), block.size());
  const simtest::DfuStatus busy = host.GetStatus();
  ASSERT_EQ(busy.state, DFU_STATE_DNBUSY);
  host.Wait(busy.poll - 1);
  EXPECT_EQ(host.Request(IOCTL_DFU_GETSTATUS, {}, 6).error, sim::kErrorGenFailure);
  EXPECT_EQ(t.PacingViolations(), 1u);
  EXPECT_EQ(t.State(), DFU_STATE_ERROR);
}

TEST_F(TerminalTest, DownloadFaults) {
  const std::vector<std::uint8_t> block(512, 7);
  {
    sim::TerminalConfig c = MakeConfig();
    c.faults.startState = DFU_STATE_DFU_IDLE;
    // Blocks count from 0: block 0 is taken, and block 1 fails with errPROG at its GETSTATUS.
    c.faults.errorAtBlock = sim::DownloadError{1, DFU_STATUS_ERR_PROG};
    c.dfu.pollTimeout = 0;
    sim::Terminal t(c);
    Host host(t, clock_);
    host.Download(block.data(), block.size());
    EXPECT_EQ(host.GetStatus().state, DFU_STATE_DNLOAD_IDLE);
    host.Download(block.data(), block.size());
    const simtest::DfuStatus s = host.GetStatus();
    EXPECT_EQ(s.state, DFU_STATE_ERROR);
    EXPECT_EQ(s.bStatus, DFU_STATUS_ERR_PROG);
  }
  {
    sim::TerminalConfig c = MakeConfig();
    c.faults.startState = DFU_STATE_DFU_IDLE;
    // From block 0 the terminal stays dnBUSY and asks for 5000 each time; honouring every poll
    // adds no pacing violations.
    c.faults.stuckBusy = sim::StuckBusy{0, 5000};
    sim::Terminal t(c);
    Host host(t, clock_);
    host.Download(block.data(), block.size());
    for (int i = 0; i < 3; ++i) {
      const simtest::DfuStatus s = host.GetStatus();
      EXPECT_EQ(s.state, DFU_STATE_DNBUSY);
      EXPECT_EQ(s.poll, 5000u);
      host.Wait(s.poll);
    }
    EXPECT_EQ(t.PacingViolations(), 0u);
  }
  {
    sim::TerminalConfig c = MakeConfig();
    c.faults.startState = DFU_STATE_DFU_IDLE;
    // Block 0 goes through, but the terminal is removed while block 1 is sent, so that request
    // returns kErrorNotConnected. It stays gone even after 10000 until Plug.
    c.faults.removeAtBlock = 1;
    c.dfu.pollTimeout = 0;
    sim::Terminal t(c);
    Host host(t, clock_);
    host.Download(block.data(), block.size());
    host.GetStatus();
    EXPECT_EQ(host.Download(block.data(), block.size()), sim::kErrorNotConnected);
    EXPECT_FALSE(t.CurrentPresence().present);
    host.Wait(10000);
    EXPECT_FALSE(t.CurrentPresence().present);
    // Powered again with half an image: stays in DFU mode and says why.
    EXPECT_TRUE(t.Plug());
    EXPECT_EQ(t.CurrentPresence().mode, sim::Mode::Dfu);
    EXPECT_EQ(t.State(), DFU_STATE_ERROR);
    EXPECT_EQ(t.Status(), DFU_STATUS_ERR_FIRMWARE);
  }
}

TEST_F(TerminalTest, ManifestationFaults) {
  // Firmware word 0x040000 reads as 4.0.0, and a loader word of 0 keeps the loader.
  const auto image = simtest::PpuImage(600, 0x040000, 0, 1);
  {
    sim::TerminalConfig c = MakeConfig();
    c.faults.startState = DFU_STATE_DFU_IDLE;
    // The terminal disappears once manifestation has begun, while the GETSTATUS that reports
    // MANIFEST still gets its answer.
    c.faults.removeDuringManifestation = true;
    sim::Terminal t(c);
    Host host(t, clock_);
    host.DownloadAll(image, 512);
    EXPECT_EQ(host.GetStatus().state, DFU_STATE_MANIFEST);
    EXPECT_FALSE(t.CurrentPresence().present);
  }
  {
    sim::TerminalConfig c = MakeConfig();
    c.faults.startState = DFU_STATE_DFU_IDLE;
    // Manifestation ends with the terminal coming back in DFU mode holding errFIRMWARE instead of
    // running the image.
    c.faults.dfuAfterManifestation = DFU_STATUS_ERR_FIRMWARE;
    c.dfu.attributes = 0x0B;  // will detach, not tolerant
    sim::Terminal t(c);
    Host host(t, clock_);
    host.DownloadAll(image, 512);
    host.Wait(host.GetStatus().poll - 1);
    EXPECT_TRUE(t.CurrentPresence().present);  // not before manifestation has ended
    host.Wait(1);
    EXPECT_FALSE(t.CurrentPresence().present);  // and at once when it has
    host.Wait(100);
    ASSERT_TRUE(t.CurrentPresence().present);
    EXPECT_EQ(t.CurrentPresence().mode, sim::Mode::Dfu);
    const simtest::DfuStatus s = host.GetStatus();
    EXPECT_EQ(s.bStatus, DFU_STATUS_ERR_FIRMWARE);
    EXPECT_EQ(s.state, DFU_STATE_ERROR);
    EXPECT_EQ(t.Firmware().Text(), "3.20");  // the new image did not take
    EXPECT_EQ(t.LastDownload(), image);
  }
}

// One block is sent and then, without any GETSTATUS, ABORT is given in dfuDNLOAD-SYNC, which
// stalls. This is the single stall checked at the end. After CLRSTATUS and a polled block, ABORT
// is allowed in dfuDNLOAD-IDLE and in dfuUPLOAD-IDLE.
TEST_F(TerminalTest, AbortReturnsTheIdleStatesToDfuIdleAndStallsElsewhere) {
  sim::TerminalConfig c = MakeConfig();
  c.faults.startState = DFU_STATE_DFU_IDLE;
  sim::Terminal t(c);
  Host host(t, clock_);
  const std::vector<std::uint8_t> block(512, 0x42);
  ASSERT_EQ(host.Download(block.data(), block.size()), 0u);
  EXPECT_EQ(host.Request(IOCTL_DFU_ABORT).error, sim::kErrorGenFailure);  // dfuDNLOAD-SYNC
  EXPECT_EQ(host.GetStatus().state, DFU_STATE_ERROR);
  host.Request(IOCTL_DFU_CLRSTATUS);
  ASSERT_EQ(host.Download(block.data(), block.size()), 0u);
  const simtest::DfuStatus busy = host.GetStatus();
  host.Wait(busy.poll);
  ASSERT_EQ(host.GetStatus().state, DFU_STATE_DNLOAD_IDLE);
  EXPECT_EQ(host.Request(IOCTL_DFU_ABORT).error, 0u);
  EXPECT_EQ(host.GetState(), DFU_STATE_DFU_IDLE);
  // A full 512-byte block from the 1000-byte image leaves the upload open in dfuUPLOAD-IDLE.
  host.Upload(512);
  ASSERT_EQ(host.GetState(), DFU_STATE_UPLOAD_IDLE);
  EXPECT_EQ(host.Request(IOCTL_DFU_ABORT).error, 0u);
  EXPECT_EQ(host.GetState(), DFU_STATE_DFU_IDLE);
  EXPECT_EQ(host.Upload(512).size(), 512u);  // an aborted upload starts over
  EXPECT_EQ(t.Stalls(), 1u);
}

// With strictUploadStates a short first block keeps dfuUPLOAD-IDLE and is not yet counted; only
// the empty block that follows ends the upload, returns to dfuIDLE and counts it.
TEST_F(TerminalTest, StrictUploadStatesKeepAShortFirstBlockInUploadIdle) {
  sim::TerminalConfig c = MakeConfig();
  c.faults.startState = DFU_STATE_DFU_IDLE;
  c.dfu.strictUploadStates = true;
  c.image.assign(100, 0x33);
  sim::Terminal t(c);
  Host host(t, clock_);
  EXPECT_EQ(host.Upload(512).size(), 100u);
  EXPECT_EQ(host.GetState(), DFU_STATE_UPLOAD_IDLE);
  EXPECT_EQ(t.Uploads(), 0u);
  EXPECT_TRUE(host.Upload(512).empty());
  EXPECT_EQ(host.GetState(), DFU_STATE_DFU_IDLE);
  EXPECT_EQ(t.Uploads(), 1u);
}

// uploadNeverShort makes every block full by wrapping the image, so the upload never ends.
// removeAtUploadBlock 1 serves block 0 and then drops the terminal for block 1.
TEST_F(TerminalTest, UploadFaults) {
  sim::TerminalConfig c = MakeConfig();
  c.faults.startState = DFU_STATE_DFU_IDLE;
  c.faults.uploadNeverShort = true;
  {
    sim::Terminal t(c);
    Host host(t, clock_);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(host.Upload(512).size(), 512u);  // the 1000-byte image repeats
    EXPECT_EQ(host.GetState(), DFU_STATE_UPLOAD_IDLE);
  }
  c.faults.uploadNeverShort = false;
  c.faults.removeAtUploadBlock = 1;
  sim::Terminal t(c);
  Host host(t, clock_);
  host.Upload(512);
  EXPECT_EQ(host.Request(IOCTL_DFU_TRANSFER, {}, 512).error, sim::kErrorNotConnected);
  EXPECT_FALSE(t.CurrentPresence().present);
}

TEST_F(TerminalTest, FailedRequestsNeverReachTheTerminal) {
  sim::TerminalConfig c = MakeConfig();
  // Each entry names a request, which of its occurrences fails counted from 0, and the driver
  // error returned: the second GETSTATE fails with 21 and the first DETACH with 17.
  c.faults.failRequests = {{"GETSTATE", 1, 21}, {"DETACH", 0, 17}};
  sim::Terminal t(c);
  Host host(t, clock_);
  EXPECT_EQ(host.GetState(), DFU_STATE_APP_IDLE);
  EXPECT_EQ(host.Request(IOCTL_DFU_GETSTATE, {}, 1).error, 21u);
  EXPECT_EQ(host.Request(IOCTL_DFU_DETACH, {0xE8, 0x03}, 2).error, 17u);
  EXPECT_EQ(host.GetState(), DFU_STATE_APP_IDLE);  // the detach never arrived
  // Requests()[0] is the first, successful GETSTATE, so index 1 is the failed one.
  EXPECT_EQ(t.Requests()[1].text, "GETSTATE FAILED 21");
}

// The terminal keeps the smaller of the host's timeout and its own wDetachTimeOut of 1000: 200
// falls back at 200 and 5000 at 1000.
TEST_F(TerminalTest, DetachTimeoutIsTheHostsUpToItsOwn) {
  for (const std::uint32_t hostTimeout : {200u, 5000u}) {
    SCOPED_TRACE(hostTimeout);
    sim::Terminal t(MakeConfig());  // wDetachTimeOut 1000
    Host host(t, clock_);
    // Little-endian timeout bytes: 200 is {200, 0} and 5000 (0x1388) is {0x88, 0x13}.
    host.Request(IOCTL_DFU_DETACH, {static_cast<std::uint8_t>(hostTimeout), static_cast<std::uint8_t>(hostTimeout >> 8)}, 2);
    const std::uint32_t honoured = std::min(hostTimeout, 1000u);
    host.Wait(honoured - 1);
    EXPECT_EQ(host.GetState(), DFU_STATE_APP_DETACH);
    host.Wait(1);
    EXPECT_EQ(host.GetState(), DFU_STATE_APP_IDLE);
  }
}

// kSilentDetach accepts the DETACH with no status word yet still enters appDETACH.
// appResetReenumerates makes a reset in appIDLE restart the application with a re-enumeration.
TEST_F(TerminalTest, SilentDetachAndAResetInAppIdle) {
  sim::TerminalConfig c = MakeConfig();
  c.detachAnswers = {sim::kSilentDetach};
  c.dfu.appResetReenumerates = true;
  sim::Terminal t(c);
  Host host(t, clock_);
  host.Request(IOCTL_DFU_BUS_RESET);  // appIDLE: the application starts again
  EXPECT_FALSE(t.CurrentPresence().present);
  host.Wait(100);
  ASSERT_TRUE(t.CurrentPresence().present);
  EXPECT_EQ(t.CurrentPresence().mode, sim::Mode::Application);
  EXPECT_TRUE(host.Request(IOCTL_DFU_DETACH, {0xE8, 0x03}, 2).output.empty());
  EXPECT_EQ(host.GetState(), DFU_STATE_APP_DETACH);
  host.Request(IOCTL_DFU_BUS_RESET);
  host.Wait(100);
  EXPECT_EQ(t.CurrentPresence().mode, sim::Mode::Dfu);
}

// With manifestsAtOnce the first GETSTATUS after the download already reports the end of
// manifestation: dfuIDLE on success, or dfuERROR with errVERIFY, after which a reset keeps DFU
// mode.
TEST_F(TerminalTest, ToleratedManifestationAtTheFirstPollAndItsFailure) {
  const auto image = simtest::PpuImage(600, 0x040000, 0, 1);
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails);
    sim::TerminalConfig c = MakeConfig();
    c.faults.startState = DFU_STATE_DFU_IDLE;
    c.dfu.manifestsAtOnce = true;
    if (fails) c.faults.manifestationError = DFU_STATUS_ERR_VERIFY;
    sim::Terminal t(c);
    Host host(t, clock_);
    host.DownloadAll(image, 512);
    const simtest::DfuStatus s = host.GetStatus();
    EXPECT_EQ(s.state, fails ? DFU_STATE_ERROR : DFU_STATE_DFU_IDLE);
    EXPECT_EQ(s.bStatus, fails ? DFU_STATUS_ERR_VERIFY : DFU_STATUS_OK);
    host.Request(IOCTL_DFU_BUS_RESET);
    host.Wait(100);
    EXPECT_EQ(t.CurrentPresence().mode, fails ? sim::Mode::Dfu : sim::Mode::Application);
  }
}

TEST_F(TerminalTest, DriverQuirks) {
  sim::TerminalConfig c = MakeConfig();
  c.faults.startState = DFU_STATE_DFU_IDLE;
  // A GETSTATE listed in zeroBytes succeeds with no output bytes.
  c.faults.zeroBytes = {"GETSTATE"};
  c.dfu.driverInfo = 2;
  sim::Terminal t(c);
  Host host(t, clock_);
  const sim::DriverReply state = host.Request(IOCTL_DFU_GETSTATE, {}, 1);
  EXPECT_EQ(state.error, 0u);
  EXPECT_TRUE(state.output.empty());
  // Byte 4 of the GET_INFO reply carries the configured driverInfo value.
  EXPECT_EQ(host.Request(IOCTL_DFU_GET_INFO, {}, 9).output.at(4), 2);
  // In this configuration plain TRANSFER is refused with kErrorInvalidFunction while TRANSFER_EX
  // returns the block.
  EXPECT_EQ(host.Request(IOCTL_DFU_TRANSFER, {}, 512).error, sim::kErrorInvalidFunction);
  EXPECT_EQ(host.Request(IOCTL_DFU_TRANSFER_EX, {}, 512).output.size(), 512u);
}

TEST_F(TerminalTest, CtApiSideAnswersAndLeavesForDfuMode) {
  sim::TerminalConfig c = MakeConfig();
  c.attach = sim::AttachKind::Com;
  c.comPort = 4;
  c.brand = "DEZRV";
  c.firmware = *sim::Version::Parse("3.5.1");
  c.loader = *sim::Version::Parse("1.0.4");
  c.build = 42;
  c.detachAnswers = {0x6941, 0x9000};
  sim::Terminal t(c);
  Host host(t, clock_);

  // The answer ends in status 0x90 0x00. Before that the data has no NUL bytes and carries the
  // brand at offset 2, the firmware digits at 50, the five-digit build at 68 and the loader digits
  // at 73.
  auto answer = t.HandleCtApiCommand({0x20, 0x13, 0x00, 0x46, 0x00});
  ASSERT_GE(answer.size(), 84u);
  EXPECT_EQ(answer[answer.size() - 2], 0x90);
  EXPECT_EQ(answer.back(), 0x00);
  const std::string data(answer.begin(), answer.end() - 2);
  EXPECT_EQ(data.find('\0'), std::string::npos);
  EXPECT_EQ(data[0], 'F');
  EXPECT_EQ(data.substr(2, 5), "DEZRV");
  EXPECT_EQ(data.substr(10, 2), "53");
  EXPECT_EQ(static_cast<std::uint8_t>(data[17]), 0xD7);
  EXPECT_EQ(data.substr(50, 9), "003005001");
  EXPECT_EQ(data.substr(68, 5), "00042");
  EXPECT_EQ(data.substr(73, 9), "001000004");
  EXPECT_NE(data.find("ZORVEL", 17), std::string::npos);

  // The same command form with 0x03 in byte 3 returns the serial string descriptor, 0x04 a
  // descriptor set that must include the DFU functional descriptor, and 0x07 only 0x6A86.
  answer = t.HandleCtApiCommand({0x20, 0x71, 0x00, 0x03, 0x00});
  EXPECT_EQ(Narrow(std::vector<std::uint8_t>(answer.begin(), answer.end() - 2)), "0123456789ABCDEF");
  answer = t.HandleCtApiCommand({0x20, 0x71, 0x00, 0x04, 0x00});
  bool found = false;
  // Walks the descriptors by their bLength; stopping on a zero length keeps a bad entry from
  // looping forever.
  for (std::size_t i = 0; i + 9 <= answer.size() - 2 && answer[i] > 0; i += answer[i])
    found = found || (answer[i] == 9 && answer[i + 1] == 0x21 && answer[i + 7] == 0x10 && answer[i + 8] == 0x01);
  EXPECT_TRUE(found);
  EXPECT_EQ(t.HandleCtApiCommand({0x20, 0x71, 0x00, 0x07, 0x00}), (std::vector<std::uint8_t>{0x6A, 0x86}));

  // Each 0x20 0x51 command takes the next detach answer. After 0x6941 the terminal is still
  // reachable; after 0x9000 it leaves at once, returns in DFU mode after 100, and no longer
  // answers CT-API commands.
  EXPECT_EQ(t.HandleCtApiCommand({0x20, 0x51, 0x00, 0x10}), (std::vector<std::uint8_t>{0x69, 0x41}));
  EXPECT_TRUE(t.CtApiReachable());
  EXPECT_EQ(t.HandleCtApiCommand({0x20, 0x51, 0x00, 0x10}), (std::vector<std::uint8_t>{0x90, 0x00}));
  EXPECT_FALSE(t.CurrentPresence().present);
  host.Wait(100);
  EXPECT_EQ(t.CurrentPresence().mode, sim::Mode::Dfu);
  EXPECT_FALSE(t.CtApiReachable());
  EXPECT_TRUE(t.HandleCtApiCommand({0x20, 0x13, 0x00, 0x46, 0x00}).empty());
  EXPECT_NE(t.CurrentProduct().find("DFU V 1.0.4 V.3.5.1 PID_1300"), std::string::npos);
}

}  // namespace
