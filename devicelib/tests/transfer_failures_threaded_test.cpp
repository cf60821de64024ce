// Every way a transfer against a simulated terminal can fail, and the PIN
// dialogue's detours: each ends with its result or status code, the status
// block's four values, and nothing lost on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "dfu_state_machine.h"
#include "transfer_sim_fixture.h"

namespace pxt::test {
namespace {

using Failures = SimulatedTransfer;

// Counts the simulator's recorded requests whose text begins with prefix; rfind(prefix, 0) == 0 is
// a prefix test, so "REGISTER_REMOVAL_EVENT" would also count "REGISTER_REMOVAL_EVENT FAILED". The
// cast turns count_if's signed difference_type into a size for comparing with unsigned
// expectations.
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
    // The status is read once more after the wait that reports the end, so a code written just
    // before the worker finished is still caught.
    ended = WaitForLibraryThreads(std::chrono::milliseconds(1));
    const std::uint32_t code = ReadStatus().statusCode;
    // Zeros are skipped and a code equal to the last kept one is merged, so the samples 128, 128,
    // 0, 128, 129 give {128, 129}; repeated identical hints therefore show up once.
    if (code != 0 && (codes.empty() || codes.back() != code)) codes.push_back(code);
  } while (!ended);
  return codes;
}

// How the backup path is prepared: None passes no path, New a path with no file, Existing a path
// holding a file with content, Link a symlink to such a file, TooLong a path over 260 characters
// whose directories do not exist.
enum class Backup { None, New, Existing, Link, TooLong };

// For each case Start must return the expected code synchronously and undo everything: status
// block unchanged, no event or handle left open, no DETACH or DNLOAD sent, and any file at the
// backup path untouched.
TEST_F(Failures, StartRefusesAndLeavesEverythingAsItWas) {
  struct Case {
    const char* name;
    // Applied to a fresh terminal config and image before Load, so one case's changes never reach
    // the next.
    void (*adjust)(sim::TerminalConfig&, std::vector<std::uint8_t>& image);
    Backup backup;
    // The value Start itself returns, not a status block code.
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
      {"suffix without any firmware", [](sim::TerminalConfig&, std::vector<std::uint8_t>& i) { i = FirmwareImage(0); },
       Backup::New, 1006},
  };
  // Each case loads a new terminal, so request counts and presence checked below belong to this
  // case alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto terminal = DriverTerminal();
    auto image = FirmwareImage(640);
    c.adjust(terminal, image);
    Load(terminal);
    // The wrapper forwards to the simulator's bus and counts handles, so OpenHandles can show
    // whether the refused start closed the terminal again.
    const auto counting = std::make_shared<ForwardingBus>(bus_);
    platform::InstallBus(counting);
    // Records the events existing now, so StillOpen lists only those created during this case's
    // Start.
    const EventsMadeSince events;

    // The case name is part of the path, so each case gets its own backup file.
    auto backup = Path(std::string(c.name) + ".bak");
    // 130 + 1 + 130 + 1 + 5 is already 267 characters before the directory Path adds, so it
    // exceeds 260 whatever that prefix is.
    if (c.backup == Backup::TooLong) backup = Path(std::string(130, 'a')) / std::string(130, 'b') / "c.bak";
    const auto target = Path(std::string(c.name) + ".target");
    const std::vector<std::uint8_t> precious = {'k', 'e', 'e', 'p'};
    // Existing puts the bytes at the backup path itself; Link puts them in target and makes the
    // backup path a symlink to it, so a write through the link would alter target.
    if (c.backup == Backup::Existing || c.backup == Backup::Link) {
      FILE* f = std::fopen((c.backup == Backup::Link ? target : backup).c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(precious.data(), 1, precious.size(), f);
      std::fclose(f);
      if (c.backup == Backup::Link) std::filesystem::create_symlink(target, backup);
    }
    // Taken before Start, so equality afterwards shows a refused start published nothing.
    const StatusBlock before = ReadStatus();

    // Backup::None passes a null path, meaning no backup is asked for.
    EXPECT_EQ(Start(image, c.backup == Backup::None ? nullptr : &backup), c.expected);
    // Start may have started threads before refusing; they must end before status, events and
    // handles are checked.
    EXPECT_TRUE(WaitForLibraryThreads(std::chrono::seconds(10)));
    EXPECT_EQ(ReadStatus(), before);
    // Whatever the start had taken by then (its started event, the terminal) is closed again.
    EXPECT_EQ(events.StillOpen(), std::vector<platform::EventHandle>{});
    EXPECT_EQ(counting->OpenHandles(), 0);
    // No DETACH and no DNLOAD shows the refusal came before the terminal was asked to leave
    // application mode or given any data.
    Inspect([](const sim::Terminal& t) {
      EXPECT_EQ(CountRequests(t, "DETACH"), 0u);
      EXPECT_EQ(CountRequests(t, "DNLOAD"), 0u);
    });
    // A refused start must not create a new backup file, must leave an existing one as it was, and
    // must neither replace the link nor write through it.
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

// Same changed byte as the foreign-vendor case above, but with the CRC recomputed, so the CRC
// check passes and the later vendor check is what refuses.
TEST_F(Failures, ForeignVendorWithAGoodCrc) {
  Load(DriverTerminal());
  auto image = FirmwareImage(640);
  image[image.size() - 12] = 0x81;
  // The CRC covers every byte except the last four, which hold it.
  const std::uint32_t crc = Crc32Update(kCrcStart, image.data(), image.size() - 4);
  // Stored little-endian: a CRC of 0x11223344 becomes the bytes 44 33 22 11 at the end of the
  // image.
  for (int i = 0; i < 4; ++i) image[image.size() - 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
  EXPECT_EQ(Start(image), UPG_E_VENDOR);
}

// A driver that reports the terminal gone the moment its removal event is registered.
class GoneAtRegistration : public ForwardingBus {
 public:
  using ForwardingBus::ForwardingBus;

 protected:
  // Acts only after the removal-event registration, so the terminal disappears after the start has
  // opened it but before it goes further.
  void AfterIoControl(std::uint32_t code) override {
    if (code != IOCTL_DFU_REGISTER_REMOVAL_EVENT) return;
    // RunDue then delivers the removal synchronously, before the start's registration call has
    // returned.
    Simulator().Unplug(kSimName);
    Simulator().RunDue();  // delivers the removal on this thread
  }
};

// Start must notice the removal, return UPG_E_REMOVED, and leave the status block, events and
// handles as they were, while the already created backup file stays empty.
TEST_F(Failures, TerminalGoneWhenTheWatchIsArmed) {
  sim::VirtualBus::Options options;
  // Without a bus thread nothing is delivered except through RunDue, so the removal happens
  // exactly where GoneAtRegistration triggers it.
  options.busThread = false;
  Load(DriverTerminal(), options);
  const auto gone = std::make_shared<GoneAtRegistration>(bus_);
  platform::InstallBus(gone);
  const auto backup = Path("gone.bak");
  const StatusBlock before = ReadStatus();
  const EventsMadeSince events;

  EXPECT_EQ(Start(FirmwareImage(640), &backup), UPG_E_REMOVED);
  EXPECT_TRUE(WaitForLibraryThreads(std::chrono::seconds(10)));  // the watch has closed the handle
  EXPECT_EQ(ReadStatus(), before);
  // The started event, the registered watch event and the watch thread's start
  // event are closed, and the terminal's handle too.
  EXPECT_EQ(events.StillOpen(), std::vector<platform::EventHandle>{});
  EXPECT_EQ(gone->OpenHandles(), 0);
  // The backup file was already created when the terminal vanished; it is kept but has no content.
  EXPECT_TRUE(std::filesystem::exists(backup));
  EXPECT_TRUE(ReadFile(backup).empty());
}

// Start returns 0 here and the worker fails later, so each outcome is read from the status block
// Finish returns: the phase and code, with no backup bytes and the second field at 0.
TEST_F(Failures, DetachExchangeOutcomes) {
  struct Case {
    const char* name;
    std::uint16_t bcdDevice;  // 0x0203 and later ask for the PIN
    // The terminal's answers to successive DETACH requests, one per request; an answer that ends
    // the dialogue leaves later entries unused.
    std::vector<std::uint16_t> answers;
    StatusBlock expected;
  };
  // The first field is 0 because no upload was made and the second because nothing was downloaded.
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
    // Start only launches the worker; the detach failure must come through Finish, not through
    // this return value.
    ASSERT_EQ(Start(FirmwareImage(640), &backup), 0u);

    EXPECT_EQ(Finish(), c.expected);
    EXPECT_TRUE(std::filesystem::exists(backup));
    // The file is created at the start but stays empty because the detach failed before any
    // upload.
    EXPECT_TRUE(ReadFile(backup).empty());
    Inspect([&](const sim::Terminal& t) {
      // One DETACH per answer: three timeout answers give three requests, after which the third
      // failure ends the run.
      EXPECT_EQ(CountRequests(t, "DETACH"), c.answers.size());
      // A failed detach leaves the terminal in its application.
      EXPECT_EQ(t.CurrentPresence().mode, sim::Mode::Application);
    });
  }
}

// Answers that pause the dialogue still end in a full transfer: the status codes seen along the
// way are compared, then the final status and the received image.
TEST_F(Failures, PinDialogueDetoursThatEndInATransfer) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> answers;
    std::uint32_t finalCode;
    std::vector<std::uint32_t> codesSeen;
  };
  // With two timeouts before success the final code is UPG_ST_OK and nothing is seen, unlike the
  // three timeouts in DetachExchangeOutcomes that end the run.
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
    // The final code is the last hint still in place, since a clean end writes no code; the first
    // field is 0 as no backup was asked for.
    EXPECT_EQ(Finish(), (StatusBlock{0, 100, UPG_PHASE_DONE, c.finalCode}));
    ExpectReceived(image);
  }
}

// The worker waits in the PIN dialogue after an idle-screen answer; unplugging the terminal then
// must end the run as lost in the PIN entry phase, with the backup left empty.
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
  // At most two: the worker may have sent its next DETACH before the unplug took effect.
  Inspect([](const sim::Terminal& t) { EXPECT_LE(CountRequests(t, "DETACH"), 2u); });
}

// Each case breaks the download or manifestation in one way and compares the status block; the
// first field is 0 because no backup is asked for.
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
       [](sim::TerminalConfig& t) { t.faults.startState = DFU_STATE_DNLOAD_SYNC; },
       {0, 0, UPG_PHASE_DONE, UPG_ST_UNEXPECTED_STATE}},
      {"tolerant terminal done at the first poll, back in DFU mode",
       [](sim::TerminalConfig& t) {
         // Manifestation completes at the first status poll, and the terminal still comes back in
         // DFU mode with an error.
         t.dfu.manifestsAtOnce = true;
         t.faults.dfuAfterManifestation = DFU_STATUS_ERR_FIRMWARE;
       },
       {0, 100, UPG_PHASE_DONE, DFU_STATUS_ERR_FIRMWARE}},
      {"tolerant terminal reports a failed manifestation at the next poll",
       [](sim::TerminalConfig& t) { t.faults.manifestationError = DFU_STATUS_ERR_VERIFY; },
       {0, 100, UPG_PHASE_DONE, DFU_STATUS_ERR_VERIFY}},
      {"the same, done at the first poll",
       [](sim::TerminalConfig& t) {
         t.dfu.manifestsAtOnce = true;
         t.faults.manifestationError = DFU_STATUS_ERR_FIRMWARE;
       },
       {0, 100, UPG_PHASE_DONE, DFU_STATUS_ERR_FIRMWARE}},
      {"terminal resetting itself after a failed manifestation",
       [](sim::TerminalConfig& t) {
         // No upload and no manifestation tolerance, but will-detach, so the terminal resets
         // itself before coming back in DFU mode.
         t.dfu.attributes = DFU_ATTR_CAN_DNLOAD | DFU_ATTR_WILL_DETACH;
         t.faults.dfuAfterManifestation = DFU_STATUS_ERR_FIRMWARE;
       },
       {0, 100, UPG_PHASE_DONE, DFU_STATUS_ERR_FIRMWARE}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto terminal = DriverTerminal();
    c.adjust(terminal);
    Load(terminal);
    ASSERT_EQ(Start(FirmwareImage(640)), 0u);
    EXPECT_EQ(Finish(), c.expected);
    // Checked for every case, failed ones included.
    ExpectNoPacingViolation();
  }
}

// A driver request of the detach exchange that fails with a system error is a
// host failure, whatever the error's number: 17, 21, 23 and 27 are also status
// codes that only the terminal's answers may give.
TEST_F(Failures, FailedRequestsOfTheDetachExchangeAreHostFailures) {
  struct Case {
    const char* name;
    // Names the request, which occurrence of it fails (0 the first, 1 the second) and the system
    // error it fails with.
    sim::FailedRequest failure;
  };
  const Case cases[] = {
      {"first GETSTATE, not ready", {"GETSTATE", 0, 21}},
      {"DETACH, not the same device", {"DETACH", 0, 17}},
      {"GETSTATE looking for appDETACH, CRC error", {"GETSTATE", 1, 23}},
      {"BUS_RESET, sector not found", {"BUS_RESET", 0, 27}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto terminal = DriverTerminal();  // will-detach clear: the host resets it
    terminal.faults.failRequests = {c.failure};
    Load(terminal);
    ASSERT_EQ(Start(FirmwareImage(640)), 0u);
    // Same host failure in the prepare phase whatever the error number, as the comment above the
    // test requires.
    EXPECT_EQ(Finish(), (StatusBlock{0, 0, UPG_PHASE_PREPARE, UPG_ST_HOST_FAILURE}));
    // The run must stop before any firmware is fully written.
    Inspect([](const sim::Terminal& t) { EXPECT_FALSE(t.HasCompleteDownload()); });
  }
}

// Terminals that take unusual but valid roads through DFU 1.1: each transfer
// goes through, with the backup complete where one was asked for.
TEST_F(Failures, UnusualTerminalsStillGetTheirFirmware) {
  struct Case {
    const char* name;
    void (*adjust)(sim::TerminalConfig&);
    // Whether Start is given a backup path; cases without one expect 0 in the status block's first
    // field.
    bool backup;
  };
  const Case cases[] = {
      {"will detach, not tolerant: leaves at the end of manifestation",
       [](sim::TerminalConfig& t) { t.dfu.attributes = DFU_ATTR_CAN_DNLOAD | DFU_ATTR_CAN_UPLOAD | DFU_ATTR_WILL_DETACH; },
       true},
      {"left in dfuDNLOAD-IDLE by a run the host broke off",
       [](sim::TerminalConfig& t) { t.faults.startState = DFU_STATE_DNLOAD_IDLE; }, false},
      {"left in dfuUPLOAD-IDLE by a run the host broke off",
       [](sim::TerminalConfig& t) { t.faults.startState = DFU_STATE_UPLOAD_IDLE; }, true},
      {"first short upload block keeps it in dfuUPLOAD-IDLE",
       [](sim::TerminalConfig& t) {
         // Strict upload states with a 40-byte image make the first upload block the short one.
         t.dfu.strictUploadStates = true;
         t.image.resize(40);
       },
       true},
      {"strict upload of a whole number of blocks",
       [](sim::TerminalConfig& t) {
         t.dfu.strictUploadStates = true;
         t.image.resize(640);
       },
       true},
      {"tolerant terminal done at the first poll", [](sim::TerminalConfig& t) { t.dfu.manifestsAtOnce = true; }, true},
      {"DETACH without data stage, host resets it",
       [](sim::TerminalConfig& t) { t.detachAnswers = {sim::kSilentDetach}; }, false},
      {"DETACH without data stage, detaches by itself",
       [](sim::TerminalConfig& t) {
         t.detachAnswers = {sim::kSilentDetach};
         t.dfu.attributes |= DFU_ATTR_WILL_DETACH;
       },
       false},
      {"a reset in appIDLE restarts the application",
       [](sim::TerminalConfig& t) { t.dfu.appResetReenumerates = true; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto terminal = DriverTerminal();
    c.adjust(terminal);
    Load(terminal);
    // The firmware before the run, which a backup must reproduce.
    const auto before = CurrentFirmware();
    const auto backup = Path(std::string(c.name) + ".bak");
    const auto image = FirmwareImage(640);
    ASSERT_EQ(Start(image, c.backup ? &backup : nullptr), 0u);

    const StatusBlock end = Finish();
    // The first field is the number of bytes backed up, the old firmware's size, or 0 without a
    // backup.
    EXPECT_EQ(end, (StatusBlock{c.backup ? static_cast<std::uint32_t>(before.size()) : 0, 100, UPG_PHASE_DONE, 0}));
    ExpectReceived(image);
    Inspect([](const sim::Terminal& t) {
      EXPECT_EQ(t.CurrentPresence().mode, sim::Mode::Application);
      // No stall means the terminal refused none of the host's requests.
      EXPECT_EQ(t.Stalls(), 0u);
    });
    if (c.backup) {
      const auto saved = ReadFile(backup);
      // The backup is the old firmware followed by a DFU suffix; size, content and suffix are
      // checked in that order.
      ASSERT_EQ(saved.size(), before.size() + kDfuSuffixLength);
      EXPECT_TRUE(std::equal(before.begin(), before.end(), saved.begin()));
      ImageSuffix suffix;
      // An empty error_code means CheckImageSuffix accepts the suffix written after the old
      // firmware.
      EXPECT_EQ(CheckImageSuffix(saved.data(), static_cast<std::uint32_t>(saved.size()), &suffix), std::error_code());
    }
  }
}

// Uploads that go wrong: the backup keeps what was read, without a suffix, and
// the transfer ends with a status; nothing is downloaded. A terminal still on
// the bus has its old firmware intact and is sent back to it.
TEST_F(Failures, BackupUploadFaults) {
  struct Case {
    const char* name;
    void (*adjust)(sim::TerminalConfig&);
    std::uint32_t status;
    // Both the status block's first field and the backup file's size must equal this.
    std::size_t bytesKept;
    bool present;  // else unplugged for good: nothing more is asked of it
  };
  // The third UPLOAD (index 2) failing keeps the two blocks read before it, 2 * 64 bytes; an
  // unplug at upload block 3 keeps three.
  const Case cases[] = {
      {"upload request fails", [](sim::TerminalConfig& t) { t.faults.failRequests = {{"UPLOAD", 2, 31}}; },
       UPG_ST_HOST_FAILURE, 2 * 64, true},
      {"unplugged at an upload block", [](sim::TerminalConfig& t) { t.faults.removeAtUploadBlock = 3; },
       UPG_ST_DEVICE_LOST, 3 * 64, false},
      {"never a short block",
       [](sim::TerminalConfig& t) {
         t.faults.uploadNeverShort = true;
         // The terminal never sends a short block, so the upload stops at kMaxBackupBytes with a
         // timeout status.
         t.dfu.transferSize = 2048;
       },
       UPG_ST_TIMEOUT, kMaxBackupBytes, true},
      {"already in dfuUPLOAD-IDLE, the upload fails at once",
       [](sim::TerminalConfig& t) {
         t.faults.startState = DFU_STATE_UPLOAD_IDLE;
         t.faults.failRequests = {{"UPLOAD", 0, 31}};
       },
       UPG_ST_HOST_FAILURE, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto terminal = DriverTerminal();
    c.adjust(terminal);
    Load(terminal);
    const auto backup = Path(std::string(c.name) + ".bak");
    ASSERT_EQ(Start(FirmwareImage(640), &backup), 0u);
    // If the worker is stuck, unplugging ends it so Finish below can return instead of hanging the
    // test.
    if (!WaitForLibraryThreads(std::chrono::seconds(60))) {
      ADD_FAILURE() << "the upload did not end; unplugging the terminal to stop it";
      bus_->Unplug(kSimName);
    }
    // The second field is 0 because nothing was downloaded after the failed backup.
    EXPECT_EQ(Finish(), (StatusBlock{static_cast<std::uint32_t>(c.bytesKept), 0, UPG_PHASE_DONE, c.status}));
    // The file keeps exactly the bytes read: no suffix is appended to a backup that failed.
    EXPECT_EQ(std::filesystem::file_size(backup), c.bytesKept);
    Inspect([&](const sim::Terminal& t) {
      EXPECT_EQ(CountRequests(t, "DNLOAD"), 0u);
      const auto& requests = t.Requests();
      // The BUS_RESET that sends the terminal back to its application is counted only from the
      // first UPLOAD on, so resets made earlier in the detach are not counted.
      const auto firstUpload = std::find_if(requests.begin(), requests.end(),
                                            [](const auto& r) { return r.text.rfind("UPLOAD", 0) == 0; });
      const auto resetsAfter = std::count_if(firstUpload, requests.end(),
                                             [](const auto& r) { return r.text == "BUS_RESET"; });
      // Exactly one reset while the terminal is present; none once it has been unplugged for good.
      EXPECT_EQ(resetsAfter, c.present ? 1 : 0);
      EXPECT_EQ(t.CurrentPresence().present, c.present);
      if (c.present) {
        EXPECT_EQ(t.CurrentPresence().mode, sim::Mode::Application);
      }
      // terminal is the config loaded at the start, so its image is the firmware the terminal had
      // before the run.
      EXPECT_EQ(t.CurrentImage(), terminal.image);
    });
  }
}

}  // namespace
}  // namespace pxt::test
