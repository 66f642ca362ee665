#include "app/headless_port.h"

#include <cstdio>
#include <mutex>

#include "platform/cp1251.h"

namespace obx {
namespace {

std::mutex g_stderr;

// keep: the control bytes the text may hold (a message box has lines of its own). Texts
// from clients and servers never drive the terminal (escape sequences).
void Print(const char* prefix, const std::string& text, std::string_view keep) {
    const std::string utf8 = Cp1251ToUtf8(ReplaceControls(text, '?', keep));
    std::lock_guard lock(g_stderr);
    std::fprintf(stderr, "obx: %s%s\n", prefix, utf8.c_str());
    std::fflush(stderr);
}

}  // namespace

void HeadlessPort::ShowHint(const std::string&) {}

void HeadlessPort::AddServerError(const std::string& line) {
    Print("server error: ", line, "\t");
}

bool HeadlessPort::AppendBox(const PreviewBatch&) {
    return false;  // no preview window: sessions must not wait for one
}

void HeadlessPort::AddLogRow(const LogRow&) {}

MsgAnswer HeadlessPort::MessageBox(const std::string& text, MsgKind kind, MsgButtons buttons) {
    const char* prefix = kind == MsgKind::Error     ? "error: "
                         : kind == MsgKind::Warning ? "warning: "
                                                    : "";
    Print(prefix, text, "\t\n");
    return buttons == MsgButtons::YesNo ? MsgAnswer::No : MsgAnswer::Ok;
}

}  // namespace obx
