#include "lists/list_files.h"

#include <mutex>

#include "lists/rule_dates.h"

namespace obx {

const char* ListFileName(ListFile which) {
    switch (which) {
        case ListFile::White: return "whitelist.dat";
        case ListFile::Black: return "blacklist.dat";
        case ListFile::Rules: return "rules.dat";
        case ListFile::IpBlock: return "ipblock.dat";
        case ListFile::SubjBlock: return "subjblock.dat";
        case ListFile::EmlBlock: return "emlblock.dat";
    }
    return "";
}

std::filesystem::path ListFilePath(const std::filesystem::path& obxFolder, ListFile which) {
    return obxFolder / ListFileName(which);
}

Lines& ListOf(ListStore& lists, ListFile which) {
    return const_cast<Lines&>(ListOf(static_cast<const ListStore&>(lists), which));
}

const Lines& ListOf(const ListStore& lists, ListFile which) {
    switch (which) {
        case ListFile::White: return lists.white;
        case ListFile::Black: return lists.black;
        case ListFile::Rules: return lists.rules;
        case ListFile::IpBlock: return lists.ipBlock;
        case ListFile::SubjBlock: return lists.subjBlock;
        case ListFile::EmlBlock: break;
    }
    return lists.emlBlock;
}

void LoadListFiles(const std::filesystem::path& obxFolder, ListStore& lists, OleDate now) {
    std::lock_guard guard(lists.mutex);
    for (ListFile which : kAllListFiles) {
        // At start a file that cannot be read leaves its list empty (the proxy runs on).
        ListOf(lists, which) = ReadLines(ListFilePath(obxFolder, which));
    }
    lists.myRules = ReadLines(PersonalRulesPath(obxFolder));
    for (ListFile which : kRuleFiles) {
        AgeRuleLines(ListOf(lists, which), now);
    }
    AgeRuleLines(lists.myRules, now);
    ++lists.blockGeneration;
    ++lists.rulesGeneration;
}

void WriteListFile(const std::filesystem::path& obxFolder, ListFile which, const Lines& lines) {
    WriteLinesAtomic(ListFilePath(obxFolder, which), lines);
}

std::filesystem::path PersonalRulesPath(const std::filesystem::path& obxFolder) {
    return obxFolder / kPersonalRulesFileName;
}

Lines ReadListFile(const std::filesystem::path& obxFolder, ListFile which) {
    return ReadLinesToRewrite(ListFilePath(obxFolder, which));
}

}  // namespace obx
