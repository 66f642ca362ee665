#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <QString>

namespace obx {

// The one crossing between the core's windows-1251 text and a window's QString. Never
// QString::fromStdString on core text: it reads UTF-8 and garbles every Cyrillic byte.
QString ToQString(std::string_view cp1251);
// Characters windows-1251 lacks become '?'.
std::string FromQString(const QString& text);

// File names are no core text: the file system's own bytes, never windows-1251. A name a
// window got (a file dialog, a drop) as the path the core opens, and a path as a window
// shows it.
std::filesystem::path PathFromQString(const QString& name);
QString PathToQString(const std::filesystem::path& path);

// Text from outside (a message, a server, the service, a file) is data, never markup:
// Qt guesses at HTML in labels, tooltips and message boxes, and a guessed <img> is read
// from disk. Labels that show it are Qt::PlainText (ElidedLabel in platform/ui, which also
// keeps a long text from widening its window); tooltips and anything else made as HTML
// take it through PlainToolTip or QString::toHtmlEscaped.
//
// The text with an invisible break chance (U+200B) after every `longestRun` characters
// without a blank, so a long run wraps inside its window instead of widening it.
QString WithBreakChances(const QString& text, int longestRun = 40);

// The text as a tooltip that Qt always reads as rich text, so it shows exactly as
// written; empty text gives no tooltip.
QString PlainToolTip(const QString& text);

}  // namespace obx
