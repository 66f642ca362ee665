#pragma once

#include <string>
#include <string_view>

namespace obx {

// Code page numbers of ConvertString.
constexpr int kCodePage1251 = 0;
constexpr int kCodePageKoi8r = 1;

// Decodes the MIME encoded words of the fixed set of character sets and encodings into
// windows-1251 text; encoded words of any other set stay as they are.
std::string Decoder(std::string_view text);

// Converts single-byte text between windows-1251 (0) and KOI8-R (1); bytes below 0x80 and
// unknown code page numbers leave the text unchanged.
std::string ConvertString(int fromCodePage, int toCodePage, std::string_view text);

// Decodes numeric character references ("&#1087;"); any other "&" is dropped. The second
// form writes into out (replacing what it held), so that a reused string allocates nothing.
std::string RusUnicode(std::string_view text);
void RusUnicode(std::string_view text, std::string& out);

// Lower-cases and folds Cyrillic letters that look like Latin letters or digits (likewise).
std::string SMSSubject(std::string_view text);
void SMSSubject(std::string_view text, std::string& out);

// Percent-encodes every byte except ASCII letters and digits.
std::string HTTPTran(std::string_view text);

// The two payload decodings of encoded words, exposed for tests and the fuzzers.
std::string DecodeBase64(std::string_view payload);
std::string DecodeQuotedPrintable(std::string_view payload);

}  // namespace obx
