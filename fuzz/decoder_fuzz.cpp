// Header decoding and the other text functions on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "analysis/header_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string decoded = obx::Decoder(text);
    if (decoded.size() > text.size()) __builtin_trap();  // decoding never grows the text
    const std::string win = obx::ConvertString(obx::kCodePageKoi8r, obx::kCodePage1251, text);
    if (obx::ConvertString(obx::kCodePage1251, obx::kCodePageKoi8r, win) != text) __builtin_trap();
    if (obx::RusUnicode(text).size() > text.size()) __builtin_trap();
    if (obx::SMSSubject(text).size() != text.size()) __builtin_trap();
    (void)obx::HTTPTran(text);
    return 0;
}
