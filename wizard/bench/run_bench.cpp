// The wizard's own cost while a transfer runs, and its start time, on the Qt
// window (offscreen unless a display is set). The device library is a stand-in
// that lists one terminal and reports a download that keeps running, so the
// figures are the dialog's alone: its 5 ms poll and 250 ms animation.
//
//   wizard_run_bench [seconds] [download|upload|floor]
//     download (default): the stand-in reports a download climbing 1 % every 0.6 s
//     upload: it reports an upload, the byte count climbing every 0.6 s, so that
//             most polls see the same count
//     floor: no dialog, only a 5 ms timer with an empty slot on the same event
//            loop: what any 5 ms poll costs on this machine
//   A download or upload run measures the floor too, side by side in the same
//   process: the floor, then the wizard, then the floor again once the dialog
//   has gone, each for the given seconds, and prints the wizard's cost as a
//   multiple of the two floors' mean. Under callgrind each window is dumped
//   on its own ("floor-before", "wizard", "floor-after"), so that instruction
//   counts per tick compare without the start.
//   prints the figures for docs/benchmarks-wizard.md
#include <sys/resource.h>

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

#include "artwork.h"
#include "control_ids.h"
#include "qt/qt_user.h"
#include "qt_window.h"
#include "resources.h"
#include "running_transfer.h"
#include "upgrade_dialog.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// An upload whose byte count grows by one 4 KiB block every 0.6 s.
std::uint32_t UploadStatus(std::uint32_t* uploaded, std::uint32_t* percent, std::uint32_t* phase,
                           std::uint32_t* status) {
  ++running_transfer::polls;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - running_transfer::runStart).count();
  *uploaded = static_cast<std::uint32_t>(ms / 600) * 4096u;
  *percent = 0;
  *phase = UPG_PHASE_UPLOAD;
  *status = 0;
  return 0;
}

// CPU time over a window of the real event loop, idle between its timers.
struct Window {
  double cpuSeconds = 0;
  double wallSeconds = 0;
  unsigned ticks = 0;
  double Percent() const { return cpuSeconds / wallSeconds * 100.0; }
  double MsPerSecond() const { return cpuSeconds / wallSeconds * 1000.0; }
  double UsPerTick() const { return ticks == 0 ? 0.0 : cpuSeconds / ticks * 1e6; }
};

// Runs the event loop for the given seconds; ticks counts what the caller's
// timer saw. The window is dumped under callgrind with the given name.
template <typename Ticks>
Window RunLoop(int seconds, const char* name, Ticks ticks) {
  QEventLoop loop;
  QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
  const unsigned ticksBefore = ticks();
  CALLGRIND_ZERO_STATS;
  const double cpuBefore = running_transfer::CpuSeconds();
  const auto wallBefore = Clock::now();
  loop.exec();
  Window w;
  w.cpuSeconds = running_transfer::CpuSeconds() - cpuBefore;
  w.wallSeconds = MsSince(wallBefore) / 1000.0;
  CALLGRIND_DUMP_STATS_AT(name);
  w.ticks = ticks() - ticksBefore;
  return w;
}

// An event loop that runs only a 5 ms timer with an empty slot.
Window MeasureFloor(int seconds, const char* name) {
  QTimer poll;
  unsigned ticks = 0;
  QObject::connect(&poll, &QTimer::timeout, [&ticks] { ++ticks; });
  poll.start(wizard::POLL_PERIOD_MS);
  return RunLoop(seconds, name, [&ticks] { return ticks; });
}

void PrintFloor(const char* what, const Window& w) {
  std::printf("%-31s%.2f s, %u ticks (%.0f per s)\n", what, w.wallSeconds, w.ticks, w.ticks / w.wallSeconds);
  std::printf("  event loop CPU per second:   %.2f ms (%.2f %% of one core, %.1f us per tick)\n", w.MsPerSecond(),
              w.Percent(), w.UsPerTick());
}

// The wizard from its start to a running transfer, then the transfer
// monitored for the given seconds; the dialog ends with this scope. Nothing
// when the run did not start.
std::optional<Window> MeasureWizard(int seconds, const std::string& mode, double appMs) {
  // OK on the start boxes, the package in the file dialog. Its own 5 ms look
  // for boxes would double the wake-ups: it goes before the run is measured.
  std::optional<wizard::testing::ModalAnswerer> answerer(std::in_place);
  wizard::WizardEnvironment environment;
  environment.library = running_transfer::Exports();
  if (mode == "upload") environment.library.getStatus = &UploadStatus;
  environment.systemLanguage = [] { return std::uint16_t{0x0409}; };
  environment.configFileName = "/nonexistent/PXTUpgrade.ini";

  // Start: until the first box is on the screen (the start boxes come first),
  // then until the device page shows once they are answered; counted from the
  // process's start, leaving out the floor measured before.
  const auto dialogStart = Clock::now();
  double firstBoxMs = -1;
  QTimer firstBox;
  QObject::connect(&firstBox, &QTimer::timeout, [&] {
    if (firstBoxMs < 0 && QApplication::activeModalWidget() != nullptr) firstBoxMs = appMs + MsSince(dialogStart);
  });
  firstBox.start(0);
  wizard::CPXTUpgradeDlg dialog(environment);
  platform::ui::QtWindow window(wizard::DialogResource(wizard::IDD_PXTUPGRADE_DIALOG), dialog, &wizard::DrawArtwork);
  dialog.OnInitDialog(window);
  firstBox.stop();
  window.show();
  QApplication::processEvents();
  const double devicePageMs = appMs + MsSince(dialogStart);

  // Device page to the run.
  auto* list = qobject_cast<QTreeWidget*>(window.ControlWidget(wizard::IDC_DEVICE_LIST));
  if (list == nullptr || list->topLevelItemCount() != 1) {
    std::fprintf(stderr, "the terminal is not listed\n");
    return std::nullopt;
  }
  list->setCurrentItem(list->topLevelItem(0));
  auto click = [&](int id) { qobject_cast<QAbstractButton*>(window.ControlWidget(id))->click(); };
  click(wizard::IDC_NEXT);
  answerer->files.push_back(QString(VOXA_DEMO_PACKAGES "/desk-firmware-3.21.ppu"));
  click(wizard::IDC_SEARCH);
  click(wizard::IDC_NEXT);
  if (dialog.runState() != wizard::RUN_STATE_RUNNING) {
    std::fprintf(stderr, "the run did not start: %s\n", window.Text(wizard::IDC_STATUS).c_str());
    return std::nullopt;
  }
  answerer.reset();
  // The first label and bar paints of the run are the start's, not the tick's.
  QApplication::processEvents();

  // The running transfer: the real event loop, idle between timer ticks.
  const Window run = RunLoop(seconds, "wizard", [] { return running_transfer::polls.load(); });
  std::printf("first start box shown:         %.1f ms\n", firstBoxMs);
  std::printf("device page shown:             %.1f ms (after three start boxes answered by a 5 ms timer)\n",
              devicePageMs);
  std::printf("transfer monitored for:        %.2f s, %u poll ticks (%.0f per s)\n", run.wallSeconds, run.ticks,
              run.ticks / run.wallSeconds);
  std::printf("  wizard CPU per second of run: %.2f ms (%.2f %% of one core, %.1f us per tick)\n", run.MsPerSecond(),
              run.Percent(), run.UsPerTick());
  std::printf("  last label: %s\n",
              window.Text(mode == "upload" ? wizard::IDC_UPLOAD_TEXT : wizard::IDC_DOWNLOAD_TEXT).c_str());
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const auto processStart = Clock::now();
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string mode = argc > 2 ? argv[2] : "download";
  if (mode != "download" && mode != "upload" && mode != "floor") {
    std::fprintf(stderr, "usage: wizard_run_bench [seconds] [download|upload|floor]\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const double appMs = MsSince(processStart);
  std::printf("QApplication ready:            %.1f ms\n", appMs);

  const Window before = MeasureFloor(seconds, "floor-before");
  PrintFloor("empty 5 ms timer for:", before);
  if (mode == "floor") return 0;

  const std::optional<Window> run = MeasureWizard(seconds, mode, appMs);
  if (!run) return 1;
  const Window after = MeasureFloor(seconds, "floor-after");
  PrintFloor("empty 5 ms timer again for:", after);
  const double floor = (before.Percent() + after.Percent()) / 2;
  std::printf("wizard / floor:                %.2f (%.2f %% against %.2f %% of one core)\n", run->Percent() / floor,
              run->Percent(), floor);
  return 0;
}
