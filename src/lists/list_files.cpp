/*
 * Maps each list to its file in the OBX folder and loads them all into the ListStore.
 * LoadListFiles reads every file, ages the lines of the rule files as of `now`, and hands all
 * slots to the store in one Adopt call. Files that failed to read are then marked unread.
 * ListFileName, ListFilePath and PersonalRulesPath only build paths. ReadListFile and
 * WriteListFile read and write one file by itself.
 */
#include "lists/list_files.h"

#include <array>
#include <exception>
#include <vector>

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
    // Reached only by a value outside the enumeration; the empty name makes ListFilePath return
    // the folder itself.
    return "";
}

std::filesystem::path ListFilePath(const std::filesystem::path& obxFolder, ListFile which) {
    return obxFolder / ListFileName(which);
}

void LoadListFiles(const std::filesystem::path& obxFolder, ListStore& lists, OleDate now) {
    std::array<Lines, kListFileCount> read;
    std::vector<ListFile> unread;
    // The slot index is the enum value, so every ListFile must lie below kListFileCount. A failed
    // read leaves that slot as empty Lines.
    const auto take = [&](ListFile which, const std::filesystem::path& path) {
        try {
            read[static_cast<size_t>(which)] = ReadLinesToRewrite(path);
        } catch (const std::exception&) {
            unread.push_back(which);  // empty for the checks, but never written over
        }
    };
    for (ListFile which : kAllListFiles) take(which, ListFilePath(obxFolder, which));
    // The personal rules file has a path of its own and is read through PersonalRulesPath.
    take(ListFile::MyRules, PersonalRulesPath(obxFolder));
    for (ListFile which : kRuleFiles) {
        AgeRuleLines(read[static_cast<size_t>(which)], now);
    }
    AgeRuleLines(read[static_cast<size_t>(ListFile::MyRules)], now);
    lists.Adopt([&](ListStore::Edit& e) {
        for (size_t i = 0; i < kListFileCount; ++i)
            e.Set(static_cast<ListFile>(i), std::move(read[i]));
    });
    // Runs after Adopt, so the store already holds the empty lines of each unread file when it is
    // marked.
    for (ListFile which : unread) lists.MarkUnread(which);
}

void WriteListFile(const std::filesystem::path& obxFolder, ListFile which, const Lines& lines) {
    WriteLinesAtomic(ListFilePath(obxFolder, which), lines);
}

std::filesystem::path PersonalRulesPath(const std::filesystem::path& obxFolder) {
    return obxFolder / kPersonalRulesFileName;
}

Lines ReadListFile(const std::filesystem::path& obxFolder, ListFile which) {
    // A read failure is not caught here: it throws to the caller, as the editors' loaders and
    // saves rely on.
    return ReadLinesToRewrite(ListFilePath(obxFolder, which));
}

}  // namespace obx
