/*
 * Works out the figures the about box shows. Counters from the settings are combined with the
 * sizes of four lists, read from a single ListStore snapshot, and the filtration rate is formatted
 * as text. JudgeProgress builds the line describing the learned judge's state from label texts.
 */
#include "extras/about_stats.h"

#include <cmath>
#include <mutex>

#include "platform/label_texts.h"
#include "platform/ole_date.h"

namespace obx {

std::string FiltrationRate(int32_t del, int32_t claims, char decimalSeparator) {
    const double total = static_cast<double>(del) + static_cast<double>(claims);
    if (total == 0)
        return "0";
    // Cut down to tenths rather than rounded: del 2 and claims 1 give floor(666.67) / 10 = 66.6.
    const double rate = std::floor(static_cast<double>(del) / total * 100.0 * 10.0) / 10.0;
    return FormatGeneral(rate, decimalSeparator);
}

std::string JudgeProgress(bool on, size_t spam, size_t ham, size_t needed) {
    if (!on)
        return LabelText("AB", "LJudgeOff");
    std::string text = LabelText("AB", spam >= needed && ham >= needed ? "LJudgeReady" : "LJudgeLearning");
    // Fills up to three "%d" placeholders, in the order spam, ham, needed; any left over stay as
    // they are.
    for (size_t n : {spam, ham, needed}) {
        const auto at = text.find("%d");
        if (at == std::string::npos)
            break;
        text.replace(at, 2, std::to_string(n));
    }
    return text;
}

AboutFigures AboutFiguresOf(const Settings& sets, ListStore& lists, char decimalSeparator) {
    AboutFigures f;
    f.received = sets.Get;
    f.stopped = sets.Del;
    f.claims = sets.Claims;
    {
        // Its scope ends once the four sizes are read, so the snapshot is held no longer than
        // needed. judge is not set here.
        const ListStore::Snapshot s = lists.Read();
        f.rules = s.Of(ListFile::Rules).size();
        f.ipFilters = s.Of(ListFile::IpBlock).size();
        f.subjectFilters = s.Of(ListFile::SubjBlock).size();
        f.emailFilters = s.Of(ListFile::EmlBlock).size();
    }
    f.rate = FiltrationRate(sets.Del, sets.Claims, decimalSeparator);
    return f;
}

}  // namespace obx
