#pragma once

#include <filesystem>
#include <initializer_list>

#include "lists/list_store.h"
#include "platform/clock.h"
#include "platform/text_file.h"

namespace obx {

inline constexpr std::initializer_list<ListFile> kAllListFiles = {
    ListFile::White, ListFile::Black, ListFile::Rules, ListFile::IpBlock, ListFile::SubjBlock,
    ListFile::EmlBlock};
// The rule files: the ones the service updates and shutdown writes back.
inline constexpr std::initializer_list<ListFile> kRuleFiles = {
    ListFile::Rules, ListFile::IpBlock, ListFile::SubjBlock, ListFile::EmlBlock};

// "whitelist.dat", "blacklist.dat", "rules.dat", "ipblock.dat", "subjblock.dat", "emlblock.dat",
// "myrules.dat".
const char* ListFileName(ListFile which);
std::filesystem::path ListFilePath(const std::filesystem::path& obxFolder, ListFile which);

// The user's own rules, in the rules.dat form, beside the service's ("myrules.dat").
// Loaded (and aged) with the six files; only the rules builder writes it.
inline constexpr const char* kPersonalRulesFileName = "myrules.dat";
std::filesystem::path PersonalRulesPath(const std::filesystem::path& obxFolder);

// Reads the six list files and the user's rules of the "OBX" folder into the store (a
// missing file is an empty list) and drops the rule-file lines whose date has come. The
// files are not rewritten. One that exists but cannot be read leaves its list empty (the
// proxy runs on) and marked unread, so that copy never replaces the file.
void LoadListFiles(const std::filesystem::path& obxFolder, ListStore& lists, OleDate now);

// One list file written whole and atomically; throws when it cannot be written. The
// store's copies are changed through ListStore::Change, which writes their files.
void WriteListFile(const std::filesystem::path& obxFolder, ListFile which, const Lines& lines);

// One list file read (a missing file is an empty list), for editors that work on a copy
// and writers that change it. A file that exists but cannot be read throws.
Lines ReadListFile(const std::filesystem::path& obxFolder, ListFile which);

}  // namespace obx
