/*
 * Paints the program's pictures with QPainter at run time instead of loading them from files.
 * DrawArtwork picks by resource id: the header and About ids give fixed-size banners, the
 * main-frame id gives a square icon sized from preferred, and any other id gives a null pixmap.
 * Banner and Icon both call DrawTerminal for the terminal with an upward arrow, and all three use
 * the same three colours.
 */
#include "artwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "resources.h"

namespace wizard {

namespace {

const QColor kDeep(12, 59, 94);
const QColor kBlue(24, 112, 170);
const QColor kTeal(38, 166, 154);

// A desktop card terminal seen from the front: body, display, keypad and the
// card in its slot. box is the terminal's bounding box.
void DrawTerminal(QPainter& p, const QRectF& box, bool withArrow) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const qreal r = box.width() * 0.12;
  p.setPen(QPen(QColor(255, 255, 255, 220), std::max(1.0, box.width() * 0.04)));
  p.setBrush(QColor(236, 242, 247));
  p.drawRoundedRect(box, r, r);
  // The screen spans 16% to 84% of the width, so it is centred, and 12% to 42% of the height,
  // above the keypad.
  const QRectF screen(box.x() + box.width() * 0.16, box.y() + box.height() * 0.12, box.width() * 0.68,
                      box.height() * 0.3);
  p.setPen(Qt::NoPen);
  p.setBrush(kDeep);
  p.drawRoundedRect(screen, r * 0.4, r * 0.4);
  if (withArrow) {
    QPainterPath arrow;
    const QPointF c = screen.center();
    // s is the arrow's half-width: the tip is s above the screen's centre, and the shaft, 0.8s
    // wide, ends s below it.
    const qreal s = screen.height() * 0.36;
    arrow.moveTo(c.x(), c.y() - s);
    arrow.lineTo(c.x() + s, c.y());
    arrow.lineTo(c.x() + s * 0.4, c.y());
    arrow.lineTo(c.x() + s * 0.4, c.y() + s);
    arrow.lineTo(c.x() - s * 0.4, c.y() + s);
    arrow.lineTo(c.x() - s * 0.4, c.y());
    arrow.lineTo(c.x() - s, c.y());
    arrow.closeSubpath();
    p.setBrush(kTeal);
    p.drawPath(arrow);
  }
  p.setBrush(QColor(150, 164, 178));
  const qreal key = box.width() * 0.14;
  // The keypad is 3 x 3: columns start at 20%, 42% and 64% of the width and, being 14% wide, end
  // by 78%; rows start at 50%, 63% and 76% of the height.
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      p.drawEllipse(QRectF(box.x() + box.width() * (0.2 + 0.22 * col), box.y() + box.height() * (0.5 + 0.13 * row),
                           key, key * 0.75));
    }
  }
  p.restore();
}

QPixmap Banner(QSize size, const QString& title, const QString& subtitle) {
  QPixmap pixmap(size);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  QLinearGradient background(0, 0, size.width(), 0);
  background.setColorAt(0, kDeep);
  background.setColorAt(0.7, kBlue);
  background.setColorAt(1, kTeal);
  p.fillRect(pixmap.rect(), background);
  // A thin light line along the bottom edge separates the banner from the page.
  p.fillRect(QRect(0, size.height() - 2, size.width(), 2), QColor(255, 255, 255, 90));

  const int h = size.height();
  const qreal termHeight = h * 0.82;
  // For the 706 x 44 header the terminal is 36.08 high and 25.26 wide, at x = 706 - 27.06 - 13.2 =
  // 665.74, so it ends about 15 px before the right edge.
  DrawTerminal(p, QRectF(size.width() - termHeight * 0.75 - h * 0.3, h * 0.08, termHeight * 0.7, termHeight), true);

  QFont titleFont("DejaVu Sans");
  // The title is two fifths of the height and at least 10 px: a height of 44 gives 17 and 36 gives
  // 14.
  titleFont.setPixelSize(std::max(10, h * 2 / 5));
  titleFont.setBold(true);
  p.setFont(titleFont);
  p.setPen(Qt::white);
  const int left = h / 3;
  // The title is bottom-aligned in the top 60% and the subtitle top-aligned in the rest, so they
  // meet at the 6/10 line (26 px for a height of 44).
  p.drawText(QRect(left, 0, size.width(), h * 6 / 10), Qt::AlignLeft | Qt::AlignBottom, title);
  QFont subFont("DejaVu Sans");
  subFont.setPixelSize(std::max(8, h / 4));
  p.setFont(subFont);
  p.setPen(QColor(214, 236, 245));
  p.drawText(QRect(left, h * 6 / 10, size.width(), h * 4 / 10), Qt::AlignLeft | Qt::AlignTop, subtitle);
  return pixmap;
}

QPixmap Icon(QSize size) {
  const int s = std::max(16, std::min(size.width(), size.height()));
  QPixmap pixmap(s, s);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient background(0, 0, s, s);
  background.setColorAt(0, kBlue);
  background.setColorAt(1, kDeep);
  p.setPen(Qt::NoPen);
  p.setBrush(background);
  p.drawRoundedRect(QRectF(0.5, 0.5, s - 1, s - 1), s * 0.2, s * 0.2);
  DrawTerminal(p, QRectF(s * 0.22, s * 0.1, s * 0.56, s * 0.8), true);
  return pixmap;
}

}  // namespace

QPixmap DrawArtwork(int resourceId, QSize preferred) {
  switch (resourceId) {
    case IDB_HEADER: return Banner(QSize(706, 44), "VOXA Firmware Upgrade", "eHealth card terminals");
    case IDB_ABOUT: return Banner(QSize(265, 36), "VOXA", "Firmware Upgrade Tool");
    case IDR_MAINFRAME: return Icon(preferred);
    default: return {};
  }
}

}  // namespace wizard
