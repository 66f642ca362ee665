/*
 * Loads bundled pictures and turns a picture into a window shape by masking out one colour.
 */
#include "platform/ui/pictures.h"

#include <QBitmap>
#include <QImageReader>

#include "platform/paths.h"
#include "platform/qt/text_boundary.h"

namespace obx {

QString ResourcePath(const QString& relative) {
    return PathToQString(ResourceFolder()) + relative;
}

QImage FirstFrame(const QString& file) {
    QImageReader reader(file);
    QImage image = reader.read();
    if (image.isNull())
        return image;
    return image.convertToFormat(QImage::Format_ARGB32);
}

QRegion ShapeOf(const QImage& picture, QRgb transparent) {
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    // Set bits of a mono mask are the pixels shown.
    QImage mask(image.size(), QImage::Format_MonoLSB);
    mask.setColorCount(2);
    mask.setColor(0, qRgb(255, 255, 255));
    mask.setColor(1, qRgb(0, 0, 0));
    // Clearing to 0 first means only pixels that differ from transparent end up set.
    mask.fill(0);
    for (int y = 0; y < image.height(); ++y) {
        // Reading each ARGB32 line as QRgb works because that format stores one 32-bit QRgb per
        // pixel.
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (line[x] != transparent)
                mask.setPixel(x, y, 1);
        }
    }
    // QBitmap treats colour 1 (black) as set, so the region covers exactly the non-transparent
    // pixels.
    return QRegion(QBitmap::fromImage(mask));
}

}  // namespace obx
