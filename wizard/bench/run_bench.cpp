// The wizard's own cost while a transfer runs, and its start time, on the Qt
// window (offscreen unless a display is set). The device library is a stand-in
// that lists one terminal and reports a download that keeps running, so the
// figures are the dialog's alone: its 5 ms poll and 250 ms animation.
//
//   wizard_run_bench [seconds]     prints the figures for docs/benchmarks-wizard.md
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
#include <string>

#include "artwork.h"
#include "control_ids.h"
#include "qt/qt_user.h"
#include "qt_window.h"
#include "resources.h"
#include "upgrade_dialog.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kName[] = "NOVTM VOXA 530 V.03.20";
constexpr char kId[] = "0123456789ABCDEF";

std::atomic<std::uint32_t> g_polls{0};
Clock::time_point g_runStart;

std::uint32_t List(char* names, std::uint32_t* namesSize, char* ids, std::uint32_t* idsSize) {
  const std::uint32_t needNames = sizeof kName + 1, needIds = sizeof kId + 1;
  if (names == nullptr || ids == nullptr) {
    *namesSize = needNames;
    *idsSize = needIds;
    return 0;
  }
  if (*namesSize < needNames || *idsSize < needIds) return 1;
  std::memset(names, 0, *namesSize);
  std::memset(ids, 0, *idsSize);
  std::memcpy(names, kName, sizeof kName);
  std::memcpy(ids, kId, sizeof kId);
  return 0;
}

std::uint32_t Versions(const char*, std::uint32_t, std::uint32_t* firmware, std::uint32_t*, std::int32_t*,
                       std::uint16_t* terminal, char*) {
  *firmware = 0x0320;  // the demo desk under the vendor driver: firmware only
  *terminal = 0;
  return 0;
}

std::uint32_t Attributes(const char*, std::uint32_t, std::uint32_t* attributes) {
  *attributes = 0x05;  // download, manifestation tolerant; no upload: the run starts at once
  return 0;
}

std::uint32_t Start(const char*, std::uint32_t, PackageEntry*, const char*) {
  g_runStart = Clock::now();
  return 0;
}

// A download that climbs to 99 % over a minute and never ends.
std::uint32_t Status(std::uint32_t* uploaded, std::uint32_t* percent, std::uint32_t* phase, std::uint32_t* status) {
  ++g_polls;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_runStart).count();
  *uploaded = 0;
  *percent = static_cast<std::uint32_t>(std::min<long long>(99, ms / 600));
  *phase = UPG_PHASE_DOWNLOAD;
  *status = 0;
  return 0;
}

std::uint32_t Change(std::uint32_t, const void*) { return 0; }

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const auto processStart = Clock::now();
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const double appMs = MsSince(processStart);

  wizard::testing::ModalAnswerer answerer;  // OK on the start boxes, the package in the file dialog
  wizard::WizardEnvironment environment;
  environment.library.listDevices = &List;
  environment.library.getVersions = &Versions;
  environment.library.getAttributes = &Attributes;
  environment.library.startUpgrade = &Start;
  environment.library.getStatus = &Status;
  environment.library.configurationChange = &Change;
  environment.systemLanguage = [] { return std::uint16_t{0x0409}; };
  environment.configFileName = "/nonexistent/PXTUpgrade.ini";

  // Start: until the first box is on the screen (the start boxes come first),
  // then until the device page shows once they are answered.
  double firstBoxMs = -1;
  QTimer firstBox;
  QObject::connect(&firstBox, &QTimer::timeout, [&] {
    if (firstBoxMs < 0 && QApplication::activeModalWidget() != nullptr) firstBoxMs = MsSince(processStart);
  });
  firstBox.start(0);
  wizard::CPXTUpgradeDlg dialog(environment);
  platform::ui::QtWindow window(wizard::DialogResource(wizard::IDD_PXTUPGRADE_DIALOG), dialog, &wizard::DrawArtwork);
  dialog.OnInitDialog(window);
  firstBox.stop();
  window.show();
  QApplication::processEvents();
  const double devicePageMs = MsSince(processStart);

  // Device page to the run.
  auto* list = qobject_cast<QTreeWidget*>(window.ControlWidget(wizard::IDC_DEVICE_LIST));
  if (list == nullptr || list->topLevelItemCount() != 1) {
    std::fprintf(stderr, "the terminal is not listed\n");
    return 1;
  }
  list->setCurrentItem(list->topLevelItem(0));
  auto click = [&](int id) { qobject_cast<QAbstractButton*>(window.ControlWidget(id))->click(); };
  click(wizard::IDC_NEXT);
  answerer.files.push_back(QString(VOXA_DEMO_PACKAGES "/desk-firmware-3.21.ppu"));
  click(wizard::IDC_SEARCH);
  click(wizard::IDC_NEXT);
  if (dialog.runState() != wizard::RUN_STATE_RUNNING) {
    std::fprintf(stderr, "the run did not start: %s\n", window.Text(wizard::IDC_STATUS).c_str());
    return 1;
  }

  // The running transfer: the real event loop, idle between timer ticks.
  QEventLoop loop;
  QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
  g_polls = 0;
  const double cpuBefore = CpuSeconds();
  const auto wallBefore = Clock::now();
  loop.exec();
  const double cpu = CpuSeconds() - cpuBefore;
  const double wall = MsSince(wallBefore) / 1000.0;

  std::printf("QApplication ready:            %.1f ms\n", appMs);
  std::printf("first start box shown:         %.1f ms\n", firstBoxMs);
  std::printf("device page shown:             %.1f ms (after three start boxes answered by a 5 ms timer)\n",
              devicePageMs);
  std::printf("transfer monitored for:        %.2f s, %u poll ticks (%.0f per s)\n", wall, g_polls.load(),
              g_polls.load() / wall);
  std::printf("wizard CPU per second of run:  %.2f ms (%.2f %% of one core)\n", cpu / wall * 1000.0,
              cpu / wall * 100.0);
  std::printf("last label: %s\n", window.Text(wizard::IDC_DOWNLOAD_TEXT).c_str());
  return 0;
}
