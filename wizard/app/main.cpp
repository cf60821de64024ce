// VOXA_Firmware_Upgrade: runs the wizard's dialog and ends with it.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "artwork.h"
#include "bus_notifications.h"
#include "qt_window.h"
#include "resources.h"
#include "upgrade_dialog.h"
#include "voxa/version.h"

int main(int argc, char** argv) {
  // The one option, answered before any window or device is touched.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("VOXA_Firmware_Upgrade %s\n", VOXA_VERSION);
    return 0;
  }
  QApplication application(argc, argv);
  application.setWindowIcon(QIcon(wizard::DrawArtwork(wizard::IDR_MAINFRAME, QSize(256, 256))));

  wizard::BusNotifications notifications;
  wizard::WizardEnvironment environment;
  environment.library = wizard::ExportedDeviceLibrary();
  environment.notifications = &notifications;
  // Error boxes carry the program's name: its file name without extension.
  environment.programName = std::filesystem::path(argc > 0 ? argv[0] : "VOXA_Firmware_Upgrade").stem().string();
  if (const char* contact = std::getenv("VOXA_SERVICE_CONTACT")) environment.serviceContact = contact;

  wizard::CPXTUpgradeDlg dialog(environment);
  platform::ui::QtWindow window(wizard::DialogResource(wizard::IDD_PXTUPGRADE_DIALOG), dialog, &wizard::DrawArtwork);
  window.RouteTerminationSignals();
  window.RunModal();
  // A transfer stopped with the wizard may still be winding down: the device
  // library waits for it when it is unloaded, before anything it uses goes.
  return 0;
}
