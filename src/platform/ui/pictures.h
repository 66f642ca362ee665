#pragma once

#include <QImage>
#include <QRegion>
#include <QString>

namespace obx {

// A picture shipped with the program ("res/splash.gif", "images/shield.gif"): its path
// in the resource folder (beside the executable, or the installed data folder).
QString ResourcePath(const QString& relative);

// The first frame of a picture file (an animated GIF's too), as ARGB32; null when the
// file cannot be read.
QImage FirstFrame(const QString& file);

// The pixels of the picture whose colour differs from `transparent`: what a shaped
// window shows. Colours are compared whole (alpha included).
QRegion ShapeOf(const QImage& picture, QRgb transparent);

}  // namespace obx
