#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/name_value_list.h"
#include "lists/list_files.h"
#include "lists/list_store.h"
#include "platform/text_file.h"

namespace obx {

// The user's own rules: lines of the rules.dat form in a file of their own beside the
// service's, the name's kind letter 'U' telling them apart in a stopped message's reason.
inline constexpr char kPersonalRuleKind = 'U';

struct PersonalRule {
    std::string caption;     // windows-1251; no "=", TAB or line break
    std::string expression;  // the rule language; no TAB or line break
    int level = 2;           // takes part when FilterLevel is at least this
};
// "U" caption ";" "=" expression TAB level TAB "0000-00-00": the reason a stop names is
// then "U" and the caption.
std::string PersonalRuleLine(const PersonalRule& rule);
// Empty for a line that is not a personal rule.
std::optional<PersonalRule> ReadPersonalRule(std::string_view line);

// The rules of the user's file (lines that are no personal rule are left out).
std::vector<PersonalRule> ReadPersonalRules(const std::filesystem::path& obxFolder);
// Writes the file atomically and hands the check the new lines, under the lists' lock so
// file and copy never disagree. Throws when the file cannot be written (the copy stays).
void SavePersonalRules(const std::filesystem::path& obxFolder, ListStore& lists,
                       const std::vector<PersonalRule>& rules);

// Why a caption cannot name a rule (empty: it can). Captions are unique without regard to
// letter case among others.
std::string CaptionProblem(const std::string& caption, const std::vector<PersonalRule>& others);

// Whether the expression is written as the evaluator reduces it; otherwise where (byte
// offset) and what is wrong.
struct RuleSyntax {
    bool ok = true;
    size_t position = 0;
    std::string message;
};
RuleSyntax CheckRuleSyntax(std::string_view expression);

// The fields a rule reads, each once, in order of appearance, with the message's value
// (nullopt: the message lacks the key).
std::vector<std::pair<std::string, std::optional<std::string>>> ValuesSeen(
    std::string_view expression, const NameValueList& values);

}  // namespace obx
