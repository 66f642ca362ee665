#pragma once

#include <string>
#include <string_view>

#include <QString>

namespace obx {

// The one crossing between the core's windows-1251 text and a window's QString. Never
// QString::fromStdString on core text: it reads UTF-8 and garbles every Cyrillic byte.
QString ToQString(std::string_view cp1251);
// Characters windows-1251 lacks become '?'.
std::string FromQString(const QString& text);

}  // namespace obx
