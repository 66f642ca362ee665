#include "lists/list_files.h"

#include <array>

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
        case ListFile::MyRules: return kPersonalRulesFileName;
    }
    return "";
}

std::filesystem::path ListFilePath(const std::filesystem::path& obxFolder, ListFile which) {
    return obxFolder / ListFileName(which);
}

void LoadListFiles(const std::filesystem::path& obxFolder, ListStore& lists, OleDate now) {
    std::array<Lines, kListFileCount> read;
    for (ListFile which : kAllListFiles) {
        // At start a file that cannot be read leaves its list empty (the proxy runs on).
        read[static_cast<size_t>(which)] = ReadLines(ListFilePath(obxFolder, which));
    }
    read[static_cast<size_t>(ListFile::MyRules)] = ReadLines(PersonalRulesPath(obxFolder));
    for (ListFile which : kRuleFiles) {
        AgeRuleLines(read[static_cast<size_t>(which)], now);
    }
    AgeRuleLines(read[static_cast<size_t>(ListFile::MyRules)], now);
    lists.Adopt([&](ListStore::Edit& e) {
        for (size_t i = 0; i < kListFileCount; ++i) e.Set(static_cast<ListFile>(i), std::move(read[i]));
    });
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
