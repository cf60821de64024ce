/*
 * Builds a TerminalReport and shows it in three forms. ReadTerminalReport fills the report through
 * the terminal reader, and the other functions render the same report as a JSON object, a list
 * line or the multi-line info text. Versions are held either dotted or as BCD, as the reading's
 * dottedTerminal flag says. FirmwareText and LoaderText pick the right form and give empty text
 * for zero, and every renderer builds on them. A terminal waiting in its loader is not asked for
 * versions, so its report shows none.
 */
#include "terminal_report.h"

#include "platform/text/printable_text.h"
#include "session/version_format.h"

namespace cli {

namespace {

std::string Dotted(std::uint32_t value) { return session::DottedText("", value, ""); }
std::string Bcd(std::uint16_t value) {
  // The high byte is written in hex, then the low byte as two hex digits: 0x0320 gives "3.20" and
  // 0x0105 gives "1.05".
  return session::Printf("%x.%.2x", static_cast<unsigned>(value >> 8), static_cast<unsigned>(value & 0xFFu));
}

std::string AttributeWords(std::uint32_t attributes) {
  std::string words;
  // Bits 0 to 3 are named in order and higher bits are ignored. 0x05 gives "download,
  // manifestation-tolerant"; no set bit gives "none".
  const char* names[] = {"download", "upload", "manifestation-tolerant", "will-detach"};
  for (unsigned bit = 0; bit < 4; ++bit) {
    if ((attributes & (1u << bit)) == 0) continue;
    if (!words.empty()) words += ", ";
    words += names[bit];
  }
  return words.empty() ? "none" : words;
}

std::string ModeText(const TerminalReport& report) {
  // Waiting in the loader takes precedence over the reading's DFU flag.
  if (report.listed.waitsInLoader) return "waits in its loader";
  return report.reading.terminalInDfuMode ? "loader (DFU)" : "application";
}

}  // namespace

TerminalReport ReadTerminalReport(const session::TerminalReader& reader, const session::ListedTerminal& listed) {
  TerminalReport report;
  report.listed = listed;
  // The id and product are copied first, so a report whose read fails still shows them.
  report.reading.deviceId = listed.deviceId;
  report.reading.product = listed.product;
  // A terminal waiting in its loader names no version; asking it would only
  // repeat the loader's own answer.
  if (!listed.waitsInLoader) report.versionsKnown = reader.Read(listed, &report.reading);
  // A dotted terminal is read from its name; the query still tells how it is attached.
  if (listed.waitsInLoader || report.reading.dottedTerminal) {
    // The query works on a copy, so only the terminal number is taken from it. A failing query
    // leaves the reading as Read left it.
    session::TerminalReading asked = report.reading;
    if (reader.Query(&asked).code == 0) report.reading.terminalNumber = asked.terminalNumber;
  }
  // The attribute read returns 0 on success; otherwise the attributes count as unknown.
  report.attributesKnown = reader.Attributes(listed.deviceId, &report.attributes) == 0;
  return report;
}

std::string FirmwareText(const session::TerminalReading& r) {
  // A zero version counts as unknown and gives empty text.
  if (r.dottedTerminal) return r.terminalFirmwareDotted != 0 ? Dotted(r.terminalFirmwareDotted) : "";
  return r.terminalFirmwareBcd != 0 ? Bcd(r.terminalFirmwareBcd) : "";
}

std::string LoaderText(const session::TerminalReading& r) {
  if (r.dottedTerminal) return r.terminalLoaderDotted != 0 ? Dotted(r.terminalLoaderDotted) : "";
  return r.terminalLoaderBcd != 0 ? Bcd(r.terminalLoaderBcd) : "";
}

void WriteVersions(platform::JsonWriter& json, const char* key, const session::TerminalReading& reading) {
  json.BeginObject(key).Field("firmware", FirmwareText(reading)).Field("loader", LoaderText(reading)).EndObject();
}

void WriteTerminal(platform::JsonWriter& json, const char* key, const TerminalReport& report) {
  const session::TerminalReading& r = report.reading;
  json.BeginObject(key)
      .Field("id", report.listed.deviceId)
      .Field("product", report.listed.product)
      .Field("attachment", session::AttachmentName(r.attachment()))
      .Field("waitsInLoader", report.listed.waitsInLoader)
      .Field("mode", report.listed.waitsInLoader || r.terminalInDfuMode ? "dfu" : "application")
      .Field("versionsKnown", report.versionsKnown)
      .Field("firmware", FirmwareText(r))
      .Field("loader", LoaderText(r))
      .Field("versionKind", r.dottedTerminal ? "dotted" : "bcd")
      .Field("model", r.deviceTypeCode)
      .Field("partnerBrand", r.partnerBrand);
  if (report.attributesKnown) {
    // Same bit positions as AttributeWords.
    json.BeginObject("dfuAttributes")
        .Field("value", report.attributes)
        .Field("canDownload", (report.attributes & 1u) != 0)
        .Field("canUpload", (report.attributes & 2u) != 0)
        .Field("manifestationTolerant", (report.attributes & 4u) != 0)
        .Field("willDetach", (report.attributes & 8u) != 0)
        .EndObject();
  } else {
    // Null rather than 0, so unknown attributes are not read as a terminal with no capability.
    json.Null("dfuAttributes");
  }
  json.EndObject();
}

std::string ListLine(const TerminalReport& report) {
  const session::TerminalReading& r = report.reading;
  std::string line = platform::PrintableText(report.listed.deviceId) + "  " + platform::PrintableText(report.listed.product) + "  [" +
                     session::AttachmentName(r.attachment()) + "]";
  // A waiting terminal's line ends here, without versions.
  if (report.listed.waitsInLoader) return line + "  waits in its loader (recovery needed)";
  if (!report.versionsKnown) return line + "  versions unknown";
  line += "  firmware " + FirmwareText(r);
  // The loader is appended only when known. LoaderText is called twice because it is cheap and has
  // no side effects.
  if (!LoaderText(r).empty()) line += ", loader " + LoaderText(r);
  if (r.terminalInDfuMode) line += "  (in its loader)";
  return line;
}

std::string DescribeTerminal(const TerminalReport& report) {
  const session::TerminalReading& r = report.reading;
  std::string text;
  text += "Device id:        " + platform::PrintableText(report.listed.deviceId) + "\n";
  text += "Product:          " + platform::PrintableText(report.listed.product) + "\n";
  text += "Attachment:       " + std::string(session::AttachmentName(r.attachment())) + "\n";
  text += "Mode:             " + ModeText(report) + "\n";
  if (report.versionsKnown) {
    text += "Firmware:         " + FirmwareText(r) + "\n";
    // An unknown loader is written as "unknown", while the firmware line is printed even if its
    // text is empty.
    text += "Loader:           " + (LoaderText(r).empty() ? std::string("unknown") : LoaderText(r)) + "\n";
    text += "Model:            " + (r.deviceTypeCode != 0 ? std::to_string(r.deviceTypeCode) : std::string("unknown")) +
            (r.partnerBrand ? " (partner brand)" : "") + "\n";
  } else if (!report.listed.waitsInLoader) {
    text += "Versions:         unknown (the terminal did not give them)\n";
  }
  text += "DFU attributes:   " +
          (report.attributesKnown ? session::Printf("0x%02X (", report.attributes) + AttributeWords(report.attributes) + ")"
                                  : std::string("unknown")) +
          "\n";
  return text;
}

}  // namespace cli
