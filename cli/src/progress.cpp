/*
 * Turns the run monitor's callbacks into what the user sees, in one of three styles. Phase()
 * starts each stage by resetting the percent and its clock. Say() prints a full line after closing
 * any half-drawn bar line. Percent() records a new value and, in the Lines style, prints one line
 * for each ten-percent step. In the Bar style, Draw() rewrites a single carriage-return line at
 * most once per redraw interval unless forced, and Tick() from the loop's idle step redraws only
 * when a value changed. The run's end and conclusion are kept for the caller to read after the
 * loop stops.
 */
#include "progress.h"

#include "platform/text/printable_text.h"

#include "PXTDFUUpgrade.h"
#include "catalogue.h"

namespace cli {

namespace {

// At most ten redraws a second.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;
constexpr int kLineStep = 10;  // percent between lines when not on a terminal

// Rounds to the nearest KiB: 1535 bytes give (1535 + 512) / 1024 = 1 KiB, and 1536 bytes give 2
// KiB.
std::string Kib(std::uint32_t bytes) { return std::to_string((bytes + 512) / 1024) + " KiB"; }

}  // namespace

// Clears everything left from the previous entry's run, the conclusion included, so concluded()
// stays false until this run's ShowConclusion. The name is made printable before it is stored and
// shown.
void Progress::BeginEntry(const std::string& name, std::uint32_t imageBytes, int index, int total) {
  entry_ = platform::PrintableText(name);
  imageBytes_ = imageBytes;
  concluded_ = false;
  ended_ = {};
  conclusion_ = {};
  // -1 means no percent yet, so Draw shows nothing outside the backup phase.
  percent_ = -1;
  lastLinePercent_ = -1;
  uploaded_ = 0;
  Say("Entry " + std::to_string(index) + "/" + std::to_string(total) + ": " + entry_);
}

void Progress::Say(const std::string& text) {
  // Quiet prints nothing. Otherwise the bar line is closed first so the text does not land after
  // the bar's characters.
  if (style_ == ProgressStyle::Quiet) return;
  EndBarLine();
  std::fprintf(out_, "%s\n", text.c_str());
  std::fflush(out_);
}

void Progress::EndBarLine() {
  if (!barShown_) return;
  // The newline moves off the bar's line, and clearing barShown_ keeps a second Say from adding an
  // empty line.
  std::fputc('\n', out_);
  barShown_ = false;
}

void Progress::Phase(const std::string& name, const std::string& text) {
  phase_ = name;
  // Reset so the previous phase's bar is not redrawn under the new name. phaseStart_ is the base
  // of Draw's time-left estimate.
  percent_ = -1;
  lastLinePercent_ = -1;
  phaseStart_ = Clock::now();
  Say(name + ": " + text);
}

void Progress::ShowPrepare() { Phase("Preparing", OneLine(CatalogueText(162))); }

void Progress::ShowPinRequest(std::uint32_t hint) {
  // Only these two hints add a text in front of the prompt; any other hint gives the prompt alone.
  // OneLine flattens any line breaks in the catalogue text.
  std::string text = hint == UPG_ST_HINT_IDLE_SCREEN ? CatalogueText(185)
                     : hint == UPG_ST_HINT_WRONG_PIN ? CatalogueText(186)
                                                     : std::string();
  text = OneLine(text + CatalogueText(184));
  if (style_ == ProgressStyle::Quiet) {
    // The administrator must see it even when standard output is a document.
    std::fprintf(stderr, "PIN: %s\n", text.c_str());
    return;
  }
  Phase("PIN", text);
}

void Progress::ShowUploadStarted() { Phase("Backup", "reading the terminal's present firmware into the backup file"); }

void Progress::ShowUploadedBytes(std::uint32_t bytes) {
  // Only a real change marks the bar for redrawing, so Tick skips identical redraws.
  if (bytes != uploaded_) dirty_ = true;
  uploaded_ = bytes;
}

void Progress::ShowDownloadStarted(std::uint32_t uploadedBytes) {
  // Zero bytes means no backup was read, so no backup line is printed.
  if (uploadedBytes != 0) Say("Backup: " + std::to_string(uploadedBytes) + " bytes written");
  Phase("Download", "sending the firmware; prevent power failure");
}

void Progress::ShowDownloadPercent(int percent) {
  Percent("Download", percent);
  // Unforced, so a stream of percentages redraws at most every 100 ms.
  if (style_ == ProgressStyle::Bar) Draw(false);
}

void Progress::ShowInstallationStarted() {
  // Forced so the last download percent is on screen before the phase line ends the bar.
  if (style_ == ProgressStyle::Bar) Draw(true);
  Phase("Installing", "the terminal installs the new firmware; do not unplug it");
}

void Progress::ShowManifestationPercent(int percent) { Percent("Installing", percent); }

// A new percentage of the phase: the bar shows it when next drawn; without a
// bar, a line at each step.
void Progress::Percent(const char* label, int percent) {
  percent_ = percent;
  dirty_ = true;
  // Compares tens after integer division. With lastLinePercent_ at -1 (-1 / 10 = 0), 5 % prints
  // nothing and 10 % prints, because 1 != 0. After 10, percentages 11 to 19 stay silent until 20.
  if (style_ == ProgressStyle::Lines && percent / kLineStep != lastLinePercent_ / kLineStep && percent > 0) {
    lastLinePercent_ = percent;
    Say(std::string(label) + ": " + std::to_string(percent) + " %");
  }
}

void Progress::ShowTransferDone() {
  // Set to 100 and drawn forced, so the bar ends full in the current phase.
  percent_ = 100;
  if (style_ == ProgressStyle::Bar) Draw(true);
  Say("Transfer: ended; reading the terminal's versions");
}

void Progress::ShowRunEnded(const session::RunEnd& end) {
  ended_ = end;
  // Status 0 is success; Conclude reports a failure again in the entry's result.
  if (end.statusCode != 0) {
    Say("Transfer failed: " + StatusReason(end.statusCode) + " (status " + std::to_string(end.statusCode) + ")");
  }
}

void Progress::ShowVersionRetry(int readsSoFar) {
  Say("Versions: the terminal gives none yet (it may still restart); reading again in 30 s (" +
      std::to_string(readsSoFar) + " of 2)");
}

void Progress::ShowConclusion(const session::RunConclusion& conclusion) {
  conclusion_ = conclusion;
  concluded_ = true;
}

void Progress::Tick() {
  if (style_ == ProgressStyle::Bar && dirty_) Draw(false);
}

void Progress::Draw(bool force) {
  if (style_ != ProgressStyle::Bar) return;
  const Clock::time_point now = Clock::now();
  // Forced draws at phase boundaries skip the throttle.
  if (!force && now - lastDraw_ < kRedrawInterval) return;
  lastDraw_ = now;
  dirty_ = false;
  std::string line;
  // The backup phase has no percent, so it shows the bytes read instead.
  if (phase_ == "Backup") {
    line = "Backup   " + Kib(uploaded_) + " read";
  } else if (percent_ >= 0) {
    // For example, 45 % fills 45 * 30 / 100 = 13 marks and leaves 17 dots.
    const int filled = percent_ * kBarWidth / 100;
    line = "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "] " + std::to_string(percent_) + " % " +
           phase_;
    if (phase_ == "Download" && imageBytes_ != 0) {
      // The multiplication is done in 64 bits because an image size times 100 can exceed 32 bits.
      const auto sent = static_cast<std::uint32_t>(static_cast<std::uint64_t>(imageBytes_) *
                                                   static_cast<std::uint32_t>(percent_) / 100u);
      line += "  " + Kib(sent) + "/" + Kib(imageBytes_);
      const double elapsed = std::chrono::duration<double>(now - phaseStart_).count();
      if (percent_ > 0 && percent_ < 100) {
        // Time left is elapsed * remaining / done, rounded. After 40 s at 25 % this gives 40 * 75
        // / 25 = 120, shown as "2:00 left". Limiting it to 1 to 99 % avoids dividing by zero at 0
        // %.
        const int left = static_cast<int>(elapsed * (100 - percent_) / percent_ + 0.5);
        line += "  " + std::to_string(left / 60) + ":" + (left % 60 < 10 ? "0" : "") + std::to_string(left % 60) +
                " left";
      }
    }
  } else {
    // Nothing to show yet; lastDraw_ and dirty_ were already updated.
    return;
  }
  // '\r' returns to the start of the line. Padding to 78 columns covers a longer previous line.
  std::fprintf(out_, "\r%-78s", line.c_str());
  std::fflush(out_);
  barShown_ = true;
}

}  // namespace cli
