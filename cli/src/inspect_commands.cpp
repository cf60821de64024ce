// list, info and check: what is attached, and whether a package fits.
#include <cstdio>

#include "catalogue.h"
#include "commands.h"
#include "package/package_check.h"
#include "package/version_texts.h"
#include "platform/devices/system_error.h"
#include "platform/text/json_writer.h"
#include "platform/text/printable_text.h"
#include "session/check_chain.h"
#include "session/version_format.h"
#include "terminal_report.h"
#include "unopened_terminals.h"

namespace cli {

namespace {

void Print(const std::string& text) { std::fputs(text.c_str(), stdout); }

// With --json, the failure is a JSON document on standard output, so a reader always gets one
// document; otherwise it is a line on standard error.
int Fail(const Options& options, const char* command, const std::string& message) {
  if (options.json) {
    platform::JsonWriter json;
    json.BeginObject().Field("command", command).Field("result", "failure").Field("message", message).EndObject();
    Print(json.Text() + "\n");
  } else {
    std::fprintf(stderr, "voxa-upgrade %s: %s\n", command, platform::PrintableText(message).c_str());
  }
  // The caller returns this value as the exit status.
  return EXIT_FAILED;
}

const char* EntryType(const PackageEntry& entry) {
  // An entry without info or without a type gives an empty text, so the JSON field and the text
  // line never receive a null pointer.
  return entry.info != nullptr && entry.info->type != nullptr ? entry.info->type : "";
}

}  // namespace

int ListCommand(const Options& options, const session::DeviceExports& exports) {
  const session::TerminalReader reader(exports);
  const std::vector<session::ListedTerminal> terminals = reader.List();
  // An empty list can be the library's failure rather than no terminal.
  if (terminals.empty()) {
    // The library's failure code is asked for only when the list is empty; a non-empty list counts
    // as success.
    if (const std::uint32_t code = ListFailure(exports); code != 0) {
      return Fail(options, "list", "the terminals cannot be listed (system error " + std::to_string(code) + ")");
    }
  }
  const std::vector<UnopenedTerminal> unopened = FindUnopenedTerminals(terminals);
  // The JSON document is built in text mode as well, but it is printed only with --json.
  platform::JsonWriter json;
  json.BeginObject().Field("command", "list").BeginArray("terminals");
  for (const session::ListedTerminal& listed : terminals) {
    // Each terminal is read once, and that report feeds either the JSON entry or the text line.
    const TerminalReport report = ReadTerminalReport(reader, listed);
    if (options.json) {
      WriteTerminal(json, nullptr, report);
    } else {
      Print(ListLine(report) + "\n");
    }
  }
  json.EndArray().BeginArray("unopened");
  for (const UnopenedTerminal& terminal : unopened) {
    json.BeginObject()
        .Field("id", terminal.deviceId)
        .Field("path", terminal.path)
        .Field("error", platform::SystemErrorNumber(terminal.error))
        .Field("reason", UnopenedReason(terminal))
        .EndObject();
    if (!options.json) Print(platform::PrintableText(terminal.deviceId) + "  [driver]  " + UnopenedReason(terminal) + "\n");
  }
  json.EndArray().EndObject();
  if (options.json) Print(json.Text() + "\n");
  // This line appears only when neither the terminals nor the unopened list has an entry.
  if (!options.json && terminals.empty() && unopened.empty()) Print("No terminal found.\n");
  // A terminal that cannot be opened is one the command could not report.
  return unopened.empty() ? EXIT_DONE : EXIT_FAILED;
}

int InfoCommand(const Options& options, const session::DeviceExports& exports) {
  const session::TerminalReader reader(exports);
  const std::optional<session::ListedTerminal> listed = reader.Find(options.deviceId);
  // An id that matches no listed terminal ends the command as a failure before anything is read.
  if (!listed) return Fail(options, "info", MissingTerminalReason(options.deviceId));
  const TerminalReport report = ReadTerminalReport(reader, *listed);
  if (options.json) {
    platform::JsonWriter json;
    json.BeginObject().Field("command", "info");
    WriteTerminal(json, "terminal", report);
    json.EndObject();
    Print(json.Text() + "\n");
  } else {
    Print(DescribeTerminal(report));
  }
  return EXIT_DONE;
}

int CheckCommand(const Options& options, const session::DeviceExports& exports) {
  session::PackageSession package;
  PackageHandle record = MakePackageRecord();
  // The package is checked first: a refused package returns before any output, and the record
  // passes to the session only once it is accepted.
  const PackageVerdict verdict = CheckPackageVerdict(options.packagePath.c_str(), record.get());
  if (verdict != PackageVerdict::Accepted) {
    return Fail(options, "check", PackageRefusal(verdict));
  }
  package.Adopt(std::move(record));
  // catalog may be null; the terminal type then falls back to an empty text.
  const CatalogRecord* catalog = package.Record()->catalog;

  platform::JsonWriter json;
  json.BeginObject().Field("command", "check").Field("package", options.packagePath).Field("signature", "valid");
  std::string text = "Package:   " + options.packagePath + "\nSignature: valid\n";
  const char* terminalType = catalog && catalog->terminalType ? catalog->terminalType : "";
  json.Field("terminalType", terminalType);
  text += "For:       terminal type " + platform::PrintableText(terminalType) + "\n";
  json.BeginArray("entries");
  for (const EntryNode* node = package.Record()->entryList; node != nullptr; node = node->next) {
    const PackageEntry& entry = *node->entry;
    // Each entry's version text is worked out against the whole entry list, not the entry alone.
    const EntryVersionResult versions = ::EntryVersionText(&entry, package.Record()->entryList);
    json.BeginObject()
        .Field("name", entry.name)
        .Field("type", EntryType(entry))
        .Field("size", entry.size)
        .Field("versions", OneLine(versions.text))
        .EndObject();
    // The whole entry line goes through PrintableText, while the JSON fields are left to the
    // writer's escaping.
    text += "Entry:     " + platform::PrintableText(std::string(EntryType(entry)) + "  " + entry.name + "  " + OneLine(versions.text)) + "\n";
  }
  json.EndArray();

  int exitCode = EXIT_DONE;
  // The fit against a terminal is judged only when --device was given; without it, an accepted
  // package exits with 0.
  if (!options.deviceId.empty()) {
    const session::TerminalReader reader(exports);
    const std::optional<session::ListedTerminal> listed = reader.Find(options.deviceId);
    // The code starts as UPG_E_REMOVED, so a terminal that is not found fails with that reason.
    std::uint32_t code = UPG_E_REMOVED;
    session::TerminalReading terminal;
    std::string versionLine;
    if (listed) {
      reader.Read(*listed, &terminal);
      code = session::ReadChainVersions(reader, &terminal, &versionLine);
    }
    LoaderState loader;
    // The fit is checked only when reading the terminal's chain versions returned 0.
    if (code == 0) code = session::CheckPackageFits(&package, terminal, &loader);
    // A terminal in DFU mode that is not waiting in its loader fails when the package's loader
    // does not support it.
    if (code == 0 && terminal.terminalInDfuMode && !terminal.waitsInLoader && !loader.loaderSupported) {
      code = UPG_E_LOADER_MODE;
    }
    // A terminal waiting in its loader names no version to hold against the package.
    const std::string fits = terminal.waitsInLoader
                                 ? "the package fits this terminal as far as it can be checked: it waits in its "
                                   "loader, so its firmware and loader versions are unknown and were not checked"
                                 : "the package fits this terminal";
    const std::string reason = code == 0 ? fits : ChainReason(code, terminal.terminalInDfuMode);
    // versionsChecked is false when the terminal was not found or waits in its loader;
    // loaderUpdateNeeded is reported only when the package fits.
    json.BeginObject("device")
        .Field("id", options.deviceId)
        .Field("fits", code == 0)
        .Field("code", code)
        .Field("reason", reason)
        .Field("loaderUpdateNeeded", code == 0 && loader.loaderUpdateNeeded)
        .Field("versionsChecked", listed.has_value() && !terminal.waitsInLoader)
        .EndObject();
    // The hexadecimal code follows the reason only on failure.
    text += "Terminal:  " + platform::PrintableText(options.deviceId + ": " + reason) +
            (code == 0 ? std::string() : " (code " + CodeText(code) + ")") + "\n";
    if (code != 0) exitCode = EXIT_FAILED;
  }
  json.Field("result", exitCode == EXIT_DONE ? "success" : "failure").EndObject();
  // The output is printed in one piece at the end, so a failure above never leaves a half-written
  // document.
  Print(options.json ? json.Text() + "\n" : text);
  return exitCode;
}

}  // namespace cli
