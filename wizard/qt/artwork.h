// The program's pictures, drawn rather than stored: header bitmap 208
// (706 x 44), About bitmap 209 (265 x 36) and the program icon (any size).
#pragma once

#include <QPixmap>
#include <QSize>

namespace wizard {

QPixmap DrawArtwork(int resourceId, QSize preferred);

}  // namespace wizard
