#pragma once

// The one clock every time rule reads. Times are OLE Automation dates in local time:
// days since 30 December 1899, the fraction being the time of day.

namespace obx {

using OleDate = double;

struct Clock {
    // Local time now, or the time set by a test.
    static OleDate Now();
    // Tests pin the clock; Reset returns to the system clock.
    static void SetForTest(OleDate when);
    static void Reset();
};

}  // namespace obx
