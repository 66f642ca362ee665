#pragma once

namespace obx {

// The kinds of event-log entries; the numbers are what "evnlog.dat" stores. Kinds 0 to 8
// can be shown or hidden one by one; the two detail kinds follow their entry and are
// shown with it.
enum class EventKind : int {
    StopSpamDetail = -1,  // one line per stopped message, after StopSpam
    GetMailDetail = -2,   // one line per passed message, after GetMail
    Start = 0,
    Shutdown = 1,
    GetMail = 2,
    StopSpam = 3,
    Pop3Connect = 4,
    ConnectError = 5,
    SendReport = 6,
    RulesUpdate = 7,
    System = 8,
};

inline constexpr int kShownEventKinds = 9;  // 0 .. 8

constexpr int KindNumber(EventKind kind) { return static_cast<int>(kind); }

}  // namespace obx
