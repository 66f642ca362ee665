#pragma once

#include <cstdint>
#include <string>

#include "platform/event_kind.h"
#include "platform/locale.h"
#include "platform/text_file.h"

namespace obx {

// How a row of the event log looks: its background as 0xRRGGBB and whether it is bold.
uint32_t RowColour(int kind);
bool RowBold(int kind);

enum class LogExportFormat { Csv, Html, Text };

// By the chosen file's extension, ignoring letter case: ".html" HTML, ".csv" CSV, any
// other plain text.
LogExportFormat ExportFormatFor(const std::string& fileName);

// The exported file's bytes for the lines of "evnlog.dat" (all of them, whatever the
// view shows), every line ended by CR LF. Stamps are shown in the locale's short date
// and long time formats; lines that cannot be read are left out. The HTML page escapes
// the event texts: they carry senders and subjects written by strangers; it links to
// webAddress (the product's page) only when one is given.
std::string ExportLog(const Lines& logLines, LogExportFormat format, const Locale& locale,
                      const std::string& webAddress);

// The HTML text of an event: &, <, > and " as entities.
std::string HtmlEscape(const std::string& text);

}  // namespace obx
