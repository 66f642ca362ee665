/*
 * Prepares the text and fields of an error report. ErrorCaption normalises a message's line breaks
 * and ends it with a full stop. CreateReport gathers the build, the caption, system and screen
 * details, the call stack and the contact address into ordered name–value pairs. ReportBody joins
 * those pairs into a form-style body.
 */
#include "extras/error_report.h"

#include "analysis/header_decoder.h"

namespace obx {

std::string ErrorCaption(const std::string& what) {
    std::string out;
    for (size_t i = 0; i < what.size(); ++i) {
        // CR, LF and CR LF each become one CR LF, so "a\nb" gives "a\r\nb."; an empty message
        // gives ".".
        if (what[i] == '\r' || what[i] == '\n') {
            out += "\r\n";
            if (what[i] == '\r' && i + 1 < what.size() && what[i + 1] == '\n')
                ++i;
        } else {
            out += what[i];
        }
    }
    if (out.empty() || out.back() != '.')
        out += '.';
    return out;
}

ReportFields CreateReport(const ReportInput& in) {
    std::string stack;
    // Stack frames are joined with CR LF, with no break before the first.
    for (const std::string& frame : in.stack) stack += (stack.empty() ? "" : "\r\n") + frame;
    const SystemInfo& s = in.system;
    return {
        {"Build", in.build},
        {"Caption", in.caption},
        {"OSVersion", s.osName + " " + s.osVersion},
        {"NtProductType", s.productType},
        {"Win32MajorVersion", std::to_string(s.major)},
        {"Win32MinorVersion", std::to_string(s.minor)},
        {"Win32BuildNumber", std::to_string(s.build)},
        {"Win32CSDVersion", s.servicePack},
        {"CPUManufacturer", s.cpuVendor.substr(0, 10)},
        {"CpuName", s.cpuName.substr(0, 48)},
        {"Freq", std::to_string(s.mhz)},
        {"MMX", s.mmx ? "MMX" : ""},
        {"ScreenWidth", std::to_string(in.screenWidth)},
        {"ScreenHeight", std::to_string(in.screenHeight)},
        {"GetBPP", std::to_string(in.bitsPerPixel)},
        {"ExcText", stack},
        {"email", in.email},
        {"rand", FormatGeneral(in.now, in.decimalSeparator)},
    };
}

std::string ReportBody(const ReportFields& fields) {
    std::string body;
    bool encode = true;
    for (const auto& [name, value] : fields) {
        // Fields up to and including ExcText go through HTTPTran; those after it (email, rand) are
        // appended unchanged, and pairs are joined with '&'.
        body += (body.empty() ? "" : "&") + name + "=" + (encode ? HTTPTran(value) : value);
        if (name == "ExcText")
            encode = false;
    }
    return body;
}

}  // namespace obx
