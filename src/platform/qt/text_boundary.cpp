/*
 * Carries text across the border between the core's windows-1251 strings and Qt's QString, one
 * byte or code point at a time through the cp1251 tables. File names instead go as the file
 * system's own bytes through QFile's name encoding. Outside text meant for an HTML tooltip gets
 * zero-width break chances and is then escaped.
 */
#include "platform/qt/text_boundary.h"

#include <algorithm>

#include <QByteArray>
#include <QFile>
#include <QList>

#include "platform/cp1251.h"

namespace obx {

QString ToQString(std::string_view cp1251) {
    QString out;
    // Each byte becomes exactly one QChar, so the byte count is the final length.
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
    // toUcs4 joins surrogate pairs, so a character beyond the BMP gives one output byte, not two.
    for (const char32_t cp : text.toUcs4()) {
        out.push_back(UnicodeToCp1251(cp));
    }
    return out;
}

std::filesystem::path PathFromQString(const QString& name) {
    return std::filesystem::path(QFile::encodeName(name).toStdString());
}

QString PathToQString(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.native()));
}

QString WithBreakChances(const QString& text, int longestRun) {
    QString broken;
    // This allows for about one extra break per run; std::max keeps a zero or negative longestRun
    // from dividing by zero.
    broken.reserve(text.size() + text.size() / std::max(1, longestRun));
    int run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        broken.append(c);
        // Never breaking after a high surrogate keeps a pair whole; the run keeps counting and the
        // break follows the low surrogate. With longestRun 40, a blank-free run of 100 letters
        // gets breaks after the 40th and 80th.
        if (run >= longestRun && !c.isHighSurrogate()) {
            broken.append(QChar(0x200B));
            run = 0;
        }
    }
    return broken;
}

QString PlainToolTip(const QString& text) {
    if (text.isEmpty())
        return {};
    // "<qt>" settles the guess; escaped, every "<" and "&" of the text stays a character.
    QString html = WithBreakChances(text).toHtmlEscaped();
    // Line breaks become <br> only after escaping, so these tags stay markup, while the U+200B
    // added earlier passes through escaping unchanged.
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return QStringLiteral("<qt>") + html + QStringLiteral("</qt>");
}

}  // namespace obx
