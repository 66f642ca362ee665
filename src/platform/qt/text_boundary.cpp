#include "platform/qt/text_boundary.h"

#include <QList>

#include "platform/cp1251.h"

namespace obx {

QString ToQString(std::string_view cp1251) {
    QString out;
    out.reserve(static_cast<qsizetype>(cp1251.size()));
    for (const char c : cp1251) {
        // Every windows-1251 byte maps into the Basic Multilingual Plane.
        out.append(QChar(static_cast<char16_t>(Cp1251ToUnicode(static_cast<unsigned char>(c)))));
    }
    return out;
}

std::string FromQString(const QString& text) {
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    for (const char32_t cp : text.toUcs4()) {
        out.push_back(UnicodeToCp1251(cp));
    }
    return out;
}

}  // namespace obx
