// Renders the wizard's own program icon into the PNG files of the hicolor
// theme, so that menus and docks show the picture the window shows.
//   voxa_render_icon OUT.png SIZE [OUT.png SIZE]...
#include <QGuiApplication>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "artwork.h"
#include "resources.h"

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) {
    std::fputs("usage: voxa_render_icon OUT.png SIZE [OUT.png SIZE]...\n", stderr);
    return 2;
  }
  // No display is needed to draw into a picture.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  for (int i = 1; i + 1 < argc; i += 2) {
    const int size = std::atoi(argv[i + 1]);
    const QPixmap icon = wizard::DrawArtwork(wizard::IDR_MAINFRAME, QSize(size, size));
    if (size <= 0 || icon.width() != size || icon.height() != size || !icon.save(QString::fromLocal8Bit(argv[i]), "PNG")) {
      std::fprintf(stderr, "voxa_render_icon: cannot write the %s px icon to %s\n", argv[i + 1], argv[i]);
      return 1;
    }
  }
  return 0;
}
