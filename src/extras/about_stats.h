#pragma once

#include <string>

#include "config/settings.h"
#include "lists/list_store.h"

namespace obx {

// The filtration rate: stopped ÷ (stopped + claims) × 100, cut (not rounded) to one
// decimal, in general format with the given decimal separator; "0" when both are 0.
std::string FiltrationRate(int32_t del, int32_t claims, char decimalSeparator);

// The figures of the about box, read at one moment.
struct AboutFigures {
    int32_t received = 0;  // Get
    int32_t stopped = 0;   // Del
    int32_t claims = 0;
    size_t rules = 0, ipFilters = 0, subjectFilters = 0, emailFilters = 0;
    std::string rate;  // without the "%"
    std::string judge;  // JudgeProgress
};
// How far the learned judge is, for the about box: off, still learning (how many of each
// class it has of the number it needs) or ready.
std::string JudgeProgress(bool on, size_t spam, size_t ham, size_t needed);

AboutFigures AboutFiguresOf(const Settings& sets, ListStore& lists, char decimalSeparator);

}  // namespace obx
