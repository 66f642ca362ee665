#include "check/list_match.h"

#include <cmath>
#include <utility>

#include "lists/list_files.h"
#include "platform/cp1251.h"
#include "platform/locale.h"
#include "platform/ole_date.h"

namespace obx {

namespace {

std::string_view ListValue(std::string_view line) {
    return line.size() > 6 ? line.substr(6) : std::string_view{};
}

bool Contains(std::string_view hay, std::string_view needle) {
    return hay.find(needle) != std::string_view::npos;
}

// A matching entry that is not first moves one place up.
void MoveUp(Lines& list, size_t i) {
    if (i > 0) {
        std::swap(list[i], list[i - 1]);
    }
}

std::string Enclosed(char open, std::string_view text, char close) {
    std::string s;
    s.reserve(text.size() + 2);
    s += open;
    s += text;
    s += close;
    return s;
}

}  // namespace

std::string_view ValueOf(const NameValueList& values, std::string_view key) {
    std::string_view v;
    return values.Find(key, v) ? v : std::string_view{};
}

bool CheckWhite(const NameValueList& values, const ListStore& lists) {
    const std::string from = AnsiLowerCase(ValueOf(values, "from"));
    const std::string returnPath = AnsiLowerCase(ValueOf(values, "return-path"));
    std::lock_guard guard(lists.mutex);
    for (const auto& raw : lists.white) {
        const std::string line = AnsiLowerCase(raw);
        const std::string_view kind = std::string_view(line).substr(0, 4);
        const std::string_view value = ListValue(line);
        if (value.empty()) {
            continue;
        }
        if (kind == "addr") {
            if (Contains(from, value) || Contains(returnPath, value)) {
                return true;
            }
        } else if (kind == "host") {
            const std::string at = "@" + std::string(value);
            if (Contains(from, at) || Contains(returnPath, at)) {
                return true;
            }
        }
    }
    return false;
}

void PrepareIndexes(ListStore& lists, ListIndexes& indexes) {
    std::lock_guard guard(lists.mutex);
    const std::pair<const Lines*, BlockIndex*> blocks[] = {{&lists.subjBlock, &indexes.blocks->subject},
                                                           {&lists.emlBlock, &indexes.blocks->email},
                                                           {&lists.ipBlock, &indexes.blocks->ip}};
    for (const auto& [live, index] : blocks) {
        if (index->Stale(*live, lists.blockGeneration))
            index->Build(*live, lists.blockGeneration);
    }
    if (indexes.rules->Stale(lists.rules, lists.rulesGeneration))
        indexes.rules->Build(lists.rules, lists.rulesGeneration);
}

bool CheckBlack(const NameValueList& values, MatchLists& m, OleDate now) {
    const std::string_view fromAddress = ValueOf(values, "from-address");
    const std::string_view returnPath = ValueOf(values, "return-path");
    const char sep = CurrentLocale().decimalSeparator;

    std::lock_guard guard(m.lists.mutex);
    Lines& black = m.lists.black;
    bool changed = false;

    {
        const OleDate limit = now - 30;
        std::erase_if(black, [&](const std::string& line) {
            const size_t tab = line.find('\t');
            if (tab == std::string::npos) {
                return false;  // permanent until it first matches
            }
            // A stamp that is not a number never expires; an empty value goes all the same.
            const auto stamp = ParseFloatEither(std::string_view(line).substr(tab + 1));
            const bool drop = (stamp && *stamp < limit) ||
                              ListValue(std::string_view(line).substr(0, tab)).empty();
            changed = changed || drop;
            return drop;
        });
    }

    bool black_hit = false;
    for (auto& line : black) {
        const std::string_view cut = std::string_view(line).substr(0, line.find('\t'));
        const std::string_view kind = cut.substr(0, 4);
        const std::string_view value = ListValue(cut);
        bool hit = false;
        if (kind == "ADDR") {
            hit = fromAddress == value || returnPath == value;
        } else if (kind == "HOST") {
            hit = fromAddress.ends_with(value) || returnPath.ends_with(value);
        }
        if (!hit || black_hit) {
            black_hit = black_hit || hit;
            continue;
        }
        black_hit = true;
        std::string refreshed(cut);
        refreshed += '\t';
        refreshed += FormatGeneral(std::floor(now), sep);
        if (refreshed != line) {
            line = std::move(refreshed);
            changed = true;
        }
    }
    if (changed && !m.obxFolder.empty()) {
        // Written under the list lock, so the file and the copy never disagree.
        WriteListFile(m.obxFolder, ListFile::Black, black);
    }
    return black_hit;
}

void CheckRules(const NameValueList& values, int level, std::string& reason, MatchLists& m) {
    reason.clear();
    std::lock_guard guard(m.lists.mutex);

    Lines& rules = m.lists.rules;
    size_t hit = CompiledRuleSet::npos;
    if (m.ruleSet) {
        // The same first match as trying each rule in turn, without trying them all.
        CompiledRuleSet& set = *m.ruleSet;
        if (set.Stale(rules, m.lists.rulesGeneration)) {
            set.Build(rules, m.lists.rulesGeneration);
        }
        hit = set.FirstMatch(values, level);
        if (hit != CompiledRuleSet::npos && rules[hit] != set.LineAt(hit)) {
            set.Build(rules, m.lists.rulesGeneration);  // changed without a new generation
            hit = set.FirstMatch(values, level);
        }
    } else {
        for (size_t i = 0; i < rules.size() && hit == CompiledRuleSet::npos; ++i) {
            const auto rule = SplitRuleLine(rules[i]);
            if (rule && rule->minLevel <= level && m.checkLog &&
                m.checkLog(rule->expression, values)) {
                hit = i;
            }
        }
    }
    if (hit != CompiledRuleSet::npos) {
        const std::string_view name = SplitRuleLine(rules[hit])->name;
        reason = std::string(name.substr(0, name.size() - 1));
        if (hit > 0) {
            MoveUp(rules, hit);
            ++m.lists.rulesGeneration;
            if (m.ruleSet) {
                m.ruleSet->MoveUp(hit);
                m.ruleSet->SetGeneration(m.lists.rulesGeneration);
            }
        }
        return;
    }
    // The user's own rules, after the service's, in the order the user keeps them.
    for (const std::string& line : m.lists.myRules) {
        const auto rule = SplitRuleLine(line);
        if (rule && rule->minLevel <= level && CheckLog(rule->expression, values)) {
            reason = std::string(rule->name.substr(0, rule->name.size() - 1));
            return;
        }
    }
    if (level < 2) {
        return;
    }

    BlockIndexes& index = *m.index;
    // The first matching line of a block list, found in its indexed snapshot; the live
    // line moves up too when it still stands where the snapshot has it.
    auto search = [&](Lines& live, BlockIndex& bi, const std::vector<std::string_view>& texts,
                      const std::string& prefix) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (attempt > 0 || bi.Stale(live, m.lists.blockGeneration)) {
                bi.Build(live, m.lists.blockGeneration);
            }
            const size_t p = bi.Find(texts);
            if (p == BlockIndex::npos) {
                return false;
            }
            if (p >= live.size() || live[p] != bi.LineAt(p)) {
                continue;  // changed by another writer: index it again
            }
            reason = prefix + live[p].substr(0, live[p].find('='));
            if (p > 0 && live[p - 1] == bi.LineAt(p - 1)) {
                MoveUp(live, p);
                bi.MoveUp(p);
                bi.SetGeneration(++m.lists.blockGeneration);
            }
            return true;
        }
        return false;
    };

    const std::string_view subject = ValueOf(values, "subject");
    const std::string_view newSubject = ValueOf(values, "new-subject");
    if (search(m.lists.subjBlock, index.subject, {subject, newSubject}, "SUBJECT:")) {
        return;
    }

    const std::string_view qvEmail = ValueOf(values, "qv-email");
    if (const auto addresses = EnclosedTexts(qvEmail)) {
        if (search(m.lists.emlBlock, index.email, *addresses, "EMAIL:")) {
            return;
        }
    } else {
        Lines& eml = m.lists.emlBlock;
        for (size_t i = 0; i < eml.size(); ++i) {
            const std::string& line = eml[i];
            const size_t eq = line.find('=');
            if (line.empty() || eq == std::string::npos) {
                continue;
            }
            const size_t tab = line.find('\t', eq + 1);
            const std::string_view address = std::string_view(line).substr(
                eq + 1, tab == std::string::npos ? std::string_view::npos : tab - eq - 1);
            if (Contains(qvEmail, Enclosed('|', address, '|'))) {
                reason = "EMAIL:" + line.substr(0, eq);
                MoveUp(eml, i);
                ++m.lists.blockGeneration;  // order changed
                return;
            }
        }
    }

    search(m.lists.ipBlock, index.ip, {ValueOf(values, "received-from-ip")}, "IPR:");
}

}  // namespace obx
