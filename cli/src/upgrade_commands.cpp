// upgrade and restore: every entry the package needs (or the backup), each
// started by the check chain, followed by the run monitor and concluded by
// its version check.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>

#include "catalogue.h"
#include "commands.h"
#include "file_access.h"
#include "interrupts.h"
#include "package/package_check.h"
#include "package/version_texts.h"
#include "platform/devices/notification.h"
#include "platform/text/json_writer.h"
#include "platform/text/printable_text.h"
#include "progress.h"
#include "run_loop.h"
#include "session/backup_file.h"
#include "session/check_chain.h"
#include "session/run_monitor.h"
#include "terminal_report.h"
#include "unopened_terminals.h"

namespace cli {

namespace {

// One entry's line in the report. resultCode is set only when the chain refused the entry, and
// statusCode is the transfer's end status (0 on success). before is the reading taken as the entry
// started; after is written out only when versionsAfterKnown holds.
struct EntryResult {
  std::string name;
  std::string type;
  std::string outcome;  // "passed", "failed", "not needed"
  std::uint32_t resultCode = 0;
  std::uint32_t statusCode = 0;
  std::string text;
  std::string cause;  // what the status block tells of a host-side failure
  session::TerminalReading before;
  session::TerminalReading after;
  bool versionsAfterKnown = false;
};

// message is the final line of both the text and the JSON report.
struct RunReport {
  std::vector<EntryResult> entries;
  bool success = false;
  bool interrupted = false;
  bool recovery = false;  // the terminal waited in its loader when the run began
  std::string message;
};

// What a recovery leaves unchecked, in the report's words.
constexpr char kRecoveryChecks[] =
    "the terminal waited in its loader, which reports no version: the package's signature, image format and product "
    "were checked and only its Firmware entries are sent; the checks of the terminal's firmware and loader versions "
    "against the package were skipped";

// Empty text when the entry has no info or no type, so no null reaches the report.
const char* EntryType(const PackageEntry& entry) {
  return entry.info != nullptr && entry.info->type != nullptr ? entry.info->type : "";
}

// Asks on the terminal before anything is sent; standard output stays free
// for the JSON document.
bool Confirmed(const std::string& question) {
  // Made printable because the question carries the device id, product and path.
  std::fprintf(stderr, "%s [y/N] ", platform::PrintableText(question).c_str());
  std::fflush(stderr);
  std::string answer;
  // End of input counts as no. Only y, Y, yes or YES confirm, so "Yes" is refused.
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES";
}

ProgressStyle StyleFor(const Options& options) {
  // --json silences progress. Otherwise standard output on a terminal gets the bar, and a pipe or
  // file gets lines.
  if (options.json) return ProgressStyle::Quiet;
  return isatty(STDOUT_FILENO) != 0 ? ProgressStyle::Bar : ProgressStyle::Lines;
}

// Runs the entries from the package's cursor on the terminal until the last
// one is concluded or one fails. restore: the one entry is the backup,
// started without the package checks.
class EntryRunner {
 public:
  // The terminal reading is shared by reference: the chain and the monitor update it, and the
  // caller reports it after Run.
  EntryRunner(const Options& options, const session::DeviceExports& exports, session::PackageSession& package,
              session::TerminalReading& terminal, bool restore)
      : options_(options),
        reader_(exports),
        package_(package),
        terminal_(terminal),
        restore_(restore),
        progress_(StyleFor(options), stdout),
        monitor_(reader_, loop_, progress_, terminal_, package_, loader_),
        interrupts_(reader_.exports()) {}

  // The firmware text the run must end with, in place of the one read from
  // the entry's image (a restore's backup).
  void ExpectFirmwareText(std::string text) { expectedFirmwareText_ = std::move(text); }

  // Each pass takes the package's cursor entry, starts it through the chain, follows its transfer
  // until the monitor concludes, and records the result. The run ends when the cursor runs out, an
  // entry fails, a stop is requested between entries, or the conclusion says no entries remain.
  RunReport Run() {
    RunReport report;
    report.recovery = terminal_.waitsInLoader;
    std::string backupPath = options_.backupPath;
    int index = 0;
    for (;;) {
      PackageEntry* entry = package_.CursorEntry();
      if (entry == nullptr) break;
      // A stop is honoured here only between entries; during a transfer, Follow waits for the
      // monitor to leave its running state.
      if (StopRequested()) {
        report.interrupted = true;
        report.message = "stopped on request before entry " + std::string(entry->name) + "; the terminal runs what the last entry left";
        return report;
      }
      package_.EntryText(*entry);
      // The backup writer names the firmware it read in the suffix: that is
      // the version a BCD terminal must report after the restore.
      if (!expectedFirmwareText_.empty()) package_.values.packageFirmwareText = expectedFirmwareText_;
      // Clears the previous entry's run state before the next start.
      monitor_.ResetRun();
      EntryResult result;
      result.name = entry->name;
      result.type = EntryType(*entry);
      std::uint32_t code = StartEntry(entry, backupPath, &result);
      // A skipped entry gets no index or progress, so index counts only entries actually sent.
      if (code == UPG_R_FIRMWARE_NEXT) {
        result.outcome = "not needed";
        report.entries.push_back(result);
        continue;  // the chain moved the cursor to the first Firmware entry
      }
      // Any other nonzero code ends the whole run. The terminal's DFU flag picks the loader-mode
      // text.
      if (code != 0) {
        result.outcome = "failed";
        result.resultCode = code;
        result.text = ChainReason(code, terminal_.terminalInDfuMode);
        report.entries.push_back(result);
        report.message = result.text + " (code " + CodeText(code) + ")";
        return report;
      }
      ++index;
      // The size shown leaves out a 16-byte suffix. An entry of 16 bytes or fewer passes 0, and
      // the bar then omits the byte counts.
      progress_.BeginEntry(entry->name, entry->size > 16 ? static_cast<std::uint32_t>(entry->size - 16) : 0u, index,
                           package_.packageRunCount);
      Follow();
      Conclude(&result);
      TakeListedState();
      report.entries.push_back(result);
      // Cleared so only the first entry sent asks the chain for a backup.
      backupPath.clear();  // the backup is the terminal's firmware before the first entry
      if (result.outcome != "passed") {
        report.message = result.text;
        report.interrupted = StopRequested();
        return report;
      }
      // The conclusion's count ends the run without consulting the cursor again.
      if (progress_.conclusion().remainingEntries <= 0) break;
    }
    report.interrupted = StopRequested();
    // A run that recorded no entry is never a success.
    report.success = !report.entries.empty() && !report.interrupted;
    report.message = report.interrupted ? "interrupted: the transfer was finished, then the program stopped"
                                        : OneLine(CatalogueText(167));
    return report;
  }

 private:
  // Returns 0 when a transfer started, UPG_R_FIRMWARE_NEXT when the chain skipped the entry, or
  // the refusal code.
  std::uint32_t StartEntry(PackageEntry* entry, const std::string& backupPath, EntryResult* result) {
    // A device change or a restart of the library can have removed it.
    if (!reader_.Find(terminal_.deviceId)) return UPG_E_REMOVED;
    std::string versionLine;
    std::uint32_t code = session::ReadChainVersions(reader_, &terminal_, &versionLine);
    // Copied before the code is checked, so a failed entry still reports what was read.
    result->before = terminal_;
    if (code != 0) return code;
    // What arrived since the last transfer is an idle change, never this one's.
    loop_.HandQueuedChanges([this](const DeviceChange& change) { OnChange(change); });
    if (restore_) {
      const session::DeviceExports& exports = reader_.exports();
      const std::array<char, 17> id = session::DeviceIdBuffer(terminal_.deviceId);
      package_.currentEntry = entry;
      // A restore bypasses the check chain and starts the backup entry directly. A missing start
      // function counts as a host error.
      return exports.startUpgrade != nullptr ? exports.startUpgrade(id.data(), 16, entry, nullptr) : UPG_E_HOST;
    }
    package_.currentEntry = entry;
    EntryNode* node = nullptr;
    code = session::CheckAndStart(reader_.exports(), &package_, entry, &terminal_, &loader_, backupPath, &node);
    // On a skip the chain names the node to continue from; moving the cursor there makes the next
    // pass take it.
    if (code == UPG_R_FIRMWARE_NEXT && node != nullptr) package_.MutableRecord()->cursor = node;
    return code;
  }

  void Follow() {
    // The loop ends when the run is concluded, or when a stop is requested and the monitor no
    // longer reports a running transfer. A stop never cuts a transfer short.
    interrupts_.BeginRun();
    monitor_.Start();
    loop_.Run(
        [&] { return progress_.concluded() || (StopRequested() && monitor_.runState() != session::RUN_STATE_RUNNING); },
        [&](int timerId) { monitor_.OnTimer(timerId); },
        [&](const DeviceChange& change) { OnChange(change); },
        [&] {
          progress_.Tick();
          interrupts_.OnIdle(session::CurrentTransfer(monitor_, reader_.exports()));
        });
    // Stopped here so no timer of this run fires into the next entry's run.
    loop_.StopTimer(session::POLL_TIMER);
    loop_.StopTimer(session::VERSION_RETRY_TIMER);
  }

  // The status block keeps the values of the transfer that ended.
  std::string HostFailureCauseNow() const {
    std::uint32_t uploaded = 0, percent = 0, phase = 0, status = 0;
    const session::DeviceExports& exports = reader_.exports();
    // The values stay 0 when the library offers no status function, which HostFailureCause reads
    // as no block sent.
    if (exports.getStatus != nullptr) exports.getStatus(&uploaded, &percent, &phase, &status);
    return HostFailureCause(phase, percent, uploaded);
  }

  // A notification to the monitor: passed to the library while a transfer
  // runs, otherwise an idle change (which may conclude the last run).
  void OnChange(const DeviceChange& change) {
    // The bus's class and path are rebuilt into the notification record handed on to the monitor.
    const platform::DeviceInterfaceNotification record =
        platform::BuildDeviceInterfaceNotification(change.classGuid, change.path);
    monitor_.OnDeviceChange(change.event, change.path, record.Data());
  }

  // The terminal as it is listed after a run: a recovered terminal no longer
  // waits in its loader, and its next entry gets every check again.
  void TakeListedState() {
    const std::optional<session::ListedTerminal> listed = reader_.Find(terminal_.deviceId);
    // A terminal not found again keeps its earlier state.
    if (!listed) return;
    terminal_.product = listed->product;
    terminal_.waitsInLoader = listed->waitsInLoader;
  }

  void Conclude(EntryResult* result) {
    result->statusCode = progress_.ended().statusCode;
    const session::RunConclusion& c = progress_.conclusion();
    result->after = terminal_;
    // The after versions count as known only when the monitor concluded without giving up and saw
    // the terminal's row change.
    result->versionsAfterKnown = progress_.concluded() && !c.gaveUp && c.rowChanged;
    // The branches are checked in priority order: no conclusion, then a transfer status, then
    // giving up, then a version mismatch. The entry passes only when none applies.
    if (!progress_.concluded()) {
      result->outcome = "failed";
      result->text = "interrupted before the terminal's versions could be read after the transfer";
    } else if (result->statusCode != 0) {
      result->outcome = "failed";
      result->text = StatusReason(result->statusCode) + " (status " + std::to_string(result->statusCode) + ")";
      // Only the host-failure status gets a cause read from the status block.
      if (result->statusCode == UPG_ST_HOST_FAILURE) {
        result->cause = HostFailureCauseNow();
        result->text += ": " + result->cause;
      }
      // Prefixed when a stop was taken during the transfer, so the failure is not read as the
      // terminal's own.
      if (interrupts_.stopTaken()) result->text = "stopped on request: " + result->text;
    } else if (c.gaveUp) {
      result->outcome = "failed";
      result->text = OneLine(CatalogueText(169));
    } else if (c.failure) {
      result->outcome = "failed";
      result->text = "the terminal does not report the version the package announced: " + OneLine(CatalogueText(168));
    } else {
      result->outcome = "passed";
      result->text = c.remainingEntries > 0 ? "entry passed; the next follows" : OneLine(CatalogueText(167));
    }
    // Printed through Say, so nothing appears in the quiet style.
    progress_.Say(result->outcome == "passed" ? "Result: " + result->text : "Result: failed: " + result->text);
  }

  const Options& options_;
  session::TerminalReader reader_;
  session::PackageSession& package_;
  session::TerminalReading& terminal_;
  bool restore_;
  LoaderState loader_;
  RunLoop loop_;
  Progress progress_;
  // Declared after every member it takes a reference to, so all of them are built before it.
  session::RunMonitor monitor_;
  Interrupts interrupts_;
  std::string expectedFirmwareText_;
};

void WriteReport(const Options& options, const char* command, const session::TerminalReading& terminal,
                 const RunReport& report) {
  // Without --json, the recovery note and any failure go to standard error and a success to
  // standard output. With --json, one document goes to standard output whatever the outcome.
  if (!options.json) {
    if (report.recovery) std::fprintf(stderr, "voxa-upgrade %s: recovery: %s\n", command, kRecoveryChecks);
    std::fprintf(report.success ? stdout : stderr, "voxa-upgrade %s: %s\n", command,
                 platform::PrintableText(report.success ? report.message : "failed: " + report.message).c_str());
    return;
  }
  platform::JsonWriter json;
  json.BeginObject().Field("command", command).Field("device", terminal.deviceId).Field("product", terminal.product);
  // upgrade always writes a backup field, null when none was asked for; restore writes the backup
  // it sent.
  if (std::string(command) == "upgrade") {
    json.Field("package", options.packagePath);
    if (options.backupPath.empty()) json.Null("backup"); else json.Field("backup", options.backupPath);
  } else {
    json.Field("backup", options.backupPath);
  }
  json.BeginArray("entries");
  for (const EntryResult& e : report.entries) {
    json.BeginObject()
        .Field("name", e.name)
        .Field("type", e.type)
        .Field("outcome", e.outcome)
        .Field("resultCode", e.resultCode)
        .Field("statusCode", e.statusCode)
        .Field("text", e.text);
    if (e.cause.empty()) json.Null("cause"); else json.Field("cause", e.cause);
    WriteVersions(json, "versionsBefore", e.before);
    // versionsBefore is always written. versionsAfter is written only when read after the run, and
    // is null otherwise.
    if (e.versionsAfterKnown) WriteVersions(json, "versionsAfter", e.after); else json.Null("versionsAfter");
    json.EndObject();
  }
  json.EndArray()
      .Field("interrupted", report.interrupted)
      .Field("recovery", report.recovery);
  if (report.recovery) json.Field("skippedChecks", kRecoveryChecks);
  json
      .Field("result", report.success ? "success" : "failure")
      .Field("message", report.message)
      .EndObject();
  std::printf("%s\n", json.Text().c_str());
}

// Reports a refusal in the same form as a run, with no entries and only the device id, and gives
// the failure exit code.
int Refuse(const Options& options, const char* command, const std::string& message) {
  RunReport report;
  report.message = message;
  session::TerminalReading terminal;
  terminal.deviceId = options.deviceId;
  WriteReport(options, command, terminal, report);
  return EXIT_FAILED;
}

// The terminal named on the command line, read as the device page reads it.
// A terminal waiting in its loader is taken only where recovering it is the
// point (an upgrade).
std::optional<session::TerminalReading> SelectTerminal(const Options& options, const session::DeviceExports& exports,
                                                       bool recoverLoader, std::string* problem) {
  const session::TerminalReader reader(exports);
  // A missing terminal is explained by MissingTerminalReason, and a terminal waiting in its loader
  // is refused unless recovery is allowed. A failed read gives a catalogue text.
  const std::optional<session::ListedTerminal> listed = reader.Find(options.deviceId);
  if (!listed) {
    *problem = MissingTerminalReason(options.deviceId);
    return std::nullopt;
  }
  if (listed->waitsInLoader && !recoverLoader) {
    *problem = "the terminal waits in its loader and names no version; recover it with a firmware package (upgrade)";
    return std::nullopt;
  }
  session::TerminalReading terminal;
  if (!reader.Read(*listed, &terminal)) {
    *problem = OneLine(CatalogueText(159));
    return std::nullopt;
  }
  return terminal;
}

}  // namespace

int UpgradeCommand(const Options& options, const session::DeviceExports& exports) {
  std::string problem;
  std::optional<session::TerminalReading> terminal = SelectTerminal(options, exports, true, &problem);
  if (!terminal) return Refuse(options, "upgrade", problem);

  session::PackageSession package;
  PackageHandle record = MakePackageRecord();
  // Only an accepted record is adopted into the session.
  const PackageVerdict verdict = CheckPackageVerdict(options.packagePath.c_str(), record.get());
  if (verdict != PackageVerdict::Accepted) {
    return Refuse(options, "upgrade", PackageRefusal(verdict));
  }
  package.Adopt(std::move(record));
  // CheckProduct may replace the model code; it is written back only when the check passes.
  std::int32_t deviceType = terminal->deviceTypeCode;
  if (CheckProduct(terminal->partnerBrand, terminal->dottedTerminal, terminal->manufacturerData.data(),
                   package.Record()->catalog, &deviceType) != 0) {
    return Refuse(options, "upgrade", ChainReason(UPG_E_PRODUCT, false));
  }
  terminal->deviceTypeCode = deviceType;
  package.currentEntry = package.ResetCursor();
  if (package.currentEntry == nullptr) return Refuse(options, "upgrade", "the package holds no entry");
  package.packageRunCount = static_cast<int>(package.EntryCount());
  // Only a warning: the run still goes ahead.
  if (package.ReadFirstEntryVersions(terminal->dottedTerminal) != 0) {
    std::fprintf(stderr, "voxa-upgrade upgrade: warning: the versions of the package's first entry cannot be read\n");
  }

  if (!options.backupPath.empty()) {
    const session::TerminalReader reader(exports);
    std::uint32_t attributes = 0;
    // The result is not checked; a failed read leaves 0, so the upload bit is missing and the
    // backup is refused.
    reader.Attributes(terminal->deviceId, &attributes);
    if ((attributes & 2u) == 0) return Refuse(options, "upgrade", ChainReason(UPG_E_NO_UPLOAD, false));
    // A file that opens for reading counts as existing.
    if (std::ifstream(options.backupPath).good()) {
      return Refuse(options, "upgrade", "the backup file " + options.backupPath + " exists already; it is never overwritten");
    }
  }
  // Skipped with --yes. A terminal waiting in its loader is asked about as a recovery.
  if (!options.yes && !Confirmed((terminal->waitsInLoader ? "Recover terminal " : "Upgrade terminal ") +
                                 terminal->deviceId + " (" + terminal->product + ") with " + options.packagePath +
                                 "?")) {
    return Refuse(options, "upgrade", "not confirmed; nothing was sent");
  }

  EntryRunner runner(options, exports, package, *terminal, false);
  const RunReport report = runner.Run();
  WriteReport(options, "upgrade", *terminal, report);
  // Exit code from the run's success only; refusals before the run return EXIT_FAILED through
  // Refuse.
  return report.success ? EXIT_DONE : EXIT_FAILED;
}

int RestoreCommand(const Options& options, const session::DeviceExports& exports) {
  std::string problem;
  // A restore does not take a terminal waiting in its loader.
  std::optional<session::TerminalReading> terminal = SelectTerminal(options, exports, false, &problem);
  if (!terminal) return Refuse(options, "restore", problem);

  // The whole backup is read, up to the size limit, before its suffix is checked.
  const std::optional<std::vector<unsigned char>> read = ReadBoundedFile(options.backupPath, MAX_BACKUP_FILE_BYTES, &problem);
  if (!read) return Refuse(options, "restore", "the backup is refused: " + problem);
  const std::vector<unsigned char>& backup = *read;
  // The product id comes from the device id; the backup's suffix is checked against it.
  const std::optional<std::uint16_t> productId = session::TerminalProductId(terminal->deviceId);
  if (!productId) {
    return Refuse(options, "restore",
                  "the terminal's product id cannot be read (it must be attached in application mode)");
  }
  const session::BackupSuffix suffix = session::CheckBackupSuffix(backup, *productId);
  if (suffix.verdict != session::BackupVerdict::Accepted) {
    return Refuse(options, "restore", std::string("the backup is refused: ") + session::DescribeBackupVerdict(suffix.verdict));
  }
  session::PackageSession package;
  // The entry is named after the backup's file name without its directory. A path with no '/'
  // gives npos + 1 = 0, so the whole path.
  PackageHandle record = session::BackupAsPackage(options.backupPath.substr(options.backupPath.find_last_of('/') + 1), backup);
  if (!record) return Refuse(options, "restore", ChainReason(UPG_E_ARGUMENT, false));
  package.Adopt(std::move(record));
  package.currentEntry = package.ResetCursor();
  package.packageRunCount = 1;
  package.ReadFirstEntryVersions(terminal->dottedTerminal);
  if (!options.yes && !Confirmed("Send the backup " + options.backupPath + " to terminal " + terminal->deviceId + " (" +
                                 terminal->product + ")?")) {
    return Refuse(options, "restore", "not confirmed; nothing was sent");
  }
  EntryRunner runner(options, exports, package, *terminal, true);
  // Only for a BCD terminal whose suffix names a nonzero version. Otherwise the text read from the
  // image stands.
  if (!terminal->dottedTerminal && suffix.bcdDevice != 0) runner.ExpectFirmwareText(BcdVersionText(suffix.bcdDevice));
  const RunReport report = runner.Run();
  WriteReport(options, "restore", *terminal, report);
  return report.success ? EXIT_DONE : EXIT_FAILED;
}

}  // namespace cli
