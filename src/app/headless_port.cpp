#include "app/headless_port.h"

#include <cstdio>
#include <mutex>

#include "platform/cp1251.h"

namespace obx {
namespace {

std::mutex g_stderr;

void Print(const char* prefix, const std::string& text) {
    const std::string utf8 = Cp1251ToUtf8(text);
    std::lock_guard lock(g_stderr);
    std::fprintf(stderr, "obx: %s%s\n", prefix, utf8.c_str());
    std::fflush(stderr);
}

}  // namespace

void HeadlessPort::ShowHint(const std::string&) {}

void HeadlessPort::AddServerError(const std::string& line) {
    Print("server error: ", line);
}

bool HeadlessPort::AppendBox(const PreviewBatch&) {
    return false;  // no preview window: sessions must not wait for one
}

void HeadlessPort::AddLogRow(const LogRow&) {}

MsgAnswer HeadlessPort::MessageBox(const std::string& text, MsgKind kind, MsgButtons buttons) {
    const char* prefix = kind == MsgKind::Error     ? "error: "
                         : kind == MsgKind::Warning ? "warning: "
                                                    : "";
    Print(prefix, text);
    return buttons == MsgButtons::YesNo ? MsgAnswer::No : MsgAnswer::Ok;
}

}  // namespace obx
