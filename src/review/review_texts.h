#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/name_value_list.h"
#include "platform/text_file.h"

namespace obx {

// A size field read as a whole decimal number (an optional "-", then digits only);
// nullopt for anything else ("12k", "", " 5").
std::optional<int64_t> DecimalSize(std::string_view text);

// How both review windows show a message size: above 1048576 bytes in tenths of Mb,
// above 1024 in tenths of Kb (cut, not rounded), else the field as it stands. A field
// that is not a number counts as 0 and so is shown unchanged.
std::string SizeText(std::string_view sizeField, char decimalSeparator);

// A stop time (an OLE date written with either decimal separator) as the locale's short
// date and long time; a time that cannot be read is shown as written.
std::string ReceivedText(std::string_view stopTime);

// Whether values name KOI8-R in their charset ("charset" or " charset", any letter case):
// the one test the review windows make, for the values and for a preview's body.
bool CharsetIsKoi8r(const NameValueList& values);

// Whether CharsetIsKoi8r holds without the message model having converted the values
// (it does so only for a lower-case name under "charset").
bool Koi8Unconverted(const NameValueList& values);

// The header lines with every charset parameter that names KOI8-R in any letter case
// written in lower case and with one blank after its ";", so the message model converts
// the values as it does for a lower-case charset.
Lines WithKoi8CharsetLowered(const Lines& header);

// The parsed values of header lines as the review windows show them: KOI8-R values
// converted to windows-1251 whatever the letter case of their charset.
NameValueList DisplayValues(const Lines& header);

}  // namespace obx
