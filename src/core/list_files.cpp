/*
 * Replaces all six lists under the store's mutex and ages only the four rule-type lists at the
 * given time. It then bumps both generation counters so that data derived from the lists can tell
 * they changed.
 */
#include "core/list_files.h"

#include "core/rule_dates.h"

namespace obx {

void LoadListFiles(const std::filesystem::path& obxFolder, ListStore& lists, OleDate now) {
    std::lock_guard guard(lists.mutex);
    lists.white = ReadLines(obxFolder / "whitelist.dat");
    lists.black = ReadLines(obxFolder / "blacklist.dat");
    lists.rules = ReadLines(obxFolder / "rules.dat");
    lists.ipBlock = ReadLines(obxFolder / "ipblock.dat");
    lists.subjBlock = ReadLines(obxFolder / "subjblock.dat");
    lists.emlBlock = ReadLines(obxFolder / "emlblock.dat");
    for (Lines* l : {&lists.rules, &lists.ipBlock, &lists.subjBlock, &lists.emlBlock}) {
        AgeRuleLines(*l, now);
    }
    ++lists.blockGeneration;
    ++lists.rulesGeneration;
}

}  // namespace obx
