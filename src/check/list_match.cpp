/*
 * Matches a header's name/value pairs against the lists: the white list, the black list with its
 * aging stamps, the service's and the user's rules, and the subject, e-mail and IP block lists.
 * Each check reads the lists inside a ListStore hold. When not read-only, a match moves its line
 * up, and the compiled rule set or block index is told of the move so it stays in step.
 * PrepareIndexes rebuilds stale indexes ahead of time, and the checks rebuild them again when the
 * live lines no longer agree with what was indexed.
 */
#include "check/list_match.h"

#include <cmath>
#include <utility>

#include "lists/list_files.h"
#include "platform/cp1251.h"
#include "platform/locale.h"
#include "platform/ole_date.h"

namespace obx {

namespace {

// The first four characters are the kind and the value starts at the seventh, so a line of six or
// fewer characters has an empty value.
std::string_view ListValue(std::string_view line) {
    return line.size() > 6 ? line.substr(6) : std::string_view{};
}

bool Contains(std::string_view hay, std::string_view needle) {
    return hay.find(needle) != std::string_view::npos;
}

// Enclosed('|', "a@b", '|') gives "|a@b|".
std::string Enclosed(char open, std::string_view text, char close) {
    std::string s;
    s.reserve(text.size() + 2);
    s += open;
    s += text;
    s += close;
    return s;
}

}  // namespace

// An absent key gives an empty view, and a found one points into values, so it must not outlive
// them.
std::string_view ValueOf(const NameValueList& values, std::string_view key) {
    std::string_view v;
    return values.Find(key, v) ? v : std::string_view{};
}

bool CheckWhite(const NameValueList& values, const ListStore& lists) {
    const std::string from = AnsiLowerCase(ValueOf(values, "from"));
    const std::string returnPath = AnsiLowerCase(ValueOf(values, "return-path"));
    const ListStore::Snapshot snapshot = lists.Read();
    for (const auto& raw : snapshot.Of(ListFile::White)) {
        const std::string line = AnsiLowerCase(raw);
        const std::string_view kind = std::string_view(line).substr(0, 4);
        const std::string_view value = ListValue(line);
        // An empty "addr" value would be contained in every header.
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

// Everything is rebuilt under one hold, so the three block indexes and the rules index see the
// same generation of lines.
void PrepareIndexes(ListStore& lists, ListIndexes& indexes) {
    lists.Hold([&](ListStore::Held& h) {
        const std::pair<ListFile, BlockIndex*> blocks[] = {
            {ListFile::SubjBlock, &indexes.blocks->subject},
            {ListFile::EmlBlock, &indexes.blocks->email},
            {ListFile::IpBlock, &indexes.blocks->ip}};
        for (const auto& [which, index] : blocks) {
            if (index->Stale(h.Of(which), h.BlockGeneration()))
                index->Build(h.Of(which), h.BlockGeneration());
        }
        if (indexes.rules->Stale(h.Of(ListFile::Rules), h.RulesGeneration()))
            indexes.rules->Build(h.Of(ListFile::Rules), h.RulesGeneration());
    });
}

// A black-list line is "KIND<value>" with an optional tab and day stamp. ADDR matches From-address
// or Return-Path exactly, HOST as a suffix, and both are case-sensitive. The result tells whether
// any line matched, even when read-only.
bool CheckBlack(const NameValueList& values, MatchLists& m, OleDate now) {
    const std::string_view fromAddress = ValueOf(values, "from-address");
    const std::string_view returnPath = ValueOf(values, "return-path");
    const char sep = CurrentLocale().decimalSeparator;
    // OleDate counts days, so a line whose stamp is older than 30 days before now is dropped.
    const OleDate limit = now - 30;
    const auto expired = [&](const std::string& line) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            return false;  // permanent until it first matches
        }
        // A stamp that is not a number never expires; an empty value goes all the same.
        const auto stamp = ParseFloatEither(std::string_view(line).substr(tab + 1));
        // With now = 45100, a stamp of 45069 is below the limit of 45070 and expires, while 45070
        // stays.
        return (stamp && *stamp < limit) ||
               ListValue(std::string_view(line).substr(0, tab)).empty();
    };

    return m.lists.Hold([&](ListStore::Held& h) {
        const Lines& black = h.Of(ListFile::Black);
        bool aged = false;
        size_t first = std::string::npos;
        std::string refreshed;
        for (size_t i = 0; i < black.size(); ++i) {
            const std::string& line = black[i];
            if (expired(line)) {
                aged = true;
                continue;
            }
            const std::string_view cut = std::string_view(line).substr(0, line.find('\t'));
            const std::string_view kind = cut.substr(0, 4);
            const std::string_view value = ListValue(cut);
            bool hit = false;
            if (kind == "ADDR") {
                hit = fromAddress == value || returnPath == value;
            } else if (kind == "HOST") {
                hit = fromAddress.ends_with(value) || returnPath.ends_with(value);
            }
            // Only the first matching line is restamped, with whole days: now = 45100.7 writes
            // "45100".
            if (hit && first == std::string::npos) {
                first = i;
                refreshed = cut;
                refreshed += '\t';
                refreshed += FormatGeneral(std::floor(now), sep);
            }
        }
        // A line already stamped today gives the same text, so a repeat match on the same day
        // writes nothing.
        const bool refresh = first != std::string::npos && refreshed != black[first];
        if ((aged || refresh) && !m.readOnly) {
            // Copied only when something changes: most messages match nothing.
            Lines next;
            next.reserve(black.size());
            for (size_t i = 0; i < black.size(); ++i) {
                if (i == first)
                    next.push_back(refreshed);
                else if (!expired(black[i]))
                    next.push_back(black[i]);
            }
            h.Put(m.obxFolder, ListFile::Black, std::move(next));
        }
        return first != std::string::npos;
    });
}

namespace {

void CheckRulesHeld(const NameValueList& values, int level, std::string& reason, MatchLists& m,
                    ListStore::Held& h) {
    const Lines& rules = h.Of(ListFile::Rules);
    size_t hit = CompiledRuleSet::npos;
    if (m.ruleSet) {
        // The same first match as trying each rule in turn, without trying them all.
        CompiledRuleSet& set = *m.ruleSet;
        if (set.Stale(rules, h.RulesGeneration())) {
            set.Build(rules, h.RulesGeneration());
        }
        hit = set.FirstMatch(values, level);
        // A line that differs from the compiled one means the rules were edited without a new
        // generation, so the set is rebuilt and asked again.
        if (hit != CompiledRuleSet::npos && rules[hit] != set.LineAt(hit)) {
            set.Build(rules, h.RulesGeneration());  // changed without a new generation
            hit = set.FirstMatch(values, level);
        }
    } else {
        // Without a compiled set each rule is tried in turn, and with no checkLog no service rule
        // can match.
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
        // The reason is the rule's name without its last character.
        reason = std::string(name.substr(0, name.size() - 1));
        if (hit > 0 && !m.readOnly) {
            // The set takes the generation MoveUp returns, so the next check does not see it as
            // stale and rebuild it.
            const uint64_t generation = h.MoveUp(ListFile::Rules, hit);  // rules is stale now
            if (m.ruleSet) {
                m.ruleSet->MoveUp(hit);
                m.ruleSet->SetGeneration(generation);
            }
        }
        return;
    }
    // The user's own rules, after the service's, in the order the user keeps them.
    for (const std::string& line : h.Of(ListFile::MyRules)) {
        const auto rule = SplitRuleLine(line);
        if (rule && rule->minLevel <= level && CheckLog(rule->expression, values)) {
            reason = std::string(rule->name.substr(0, rule->name.size() - 1));
            return;
        }
    }
    // The block lists are consulted only from level 2 up.
    if (level < 2) {
        return;
    }

    BlockIndexes& index = *m.index;
    // The first matching line of a block list, found in its indexed snapshot; the live
    // line moves up too when it still stands where the snapshot has it.
    auto search = [&](ListFile which, BlockIndex& bi, const std::vector<std::string_view>& texts,
                      const std::string& prefix) {
        // The second attempt always rebuilds, so a list that keeps changing under the index costs
        // at most two builds before giving up.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const Lines& live = h.Of(which);
            if (attempt > 0 || bi.Stale(live, h.BlockGeneration())) {
                bi.Build(live, h.BlockGeneration());
            }
            const size_t p = bi.Find(texts);
            if (p == BlockIndex::npos) {
                return false;
            }
            if (p >= live.size() || live[p] != bi.LineAt(p)) {
                continue;  // changed by another writer: index it again
            }
            // The reason is the prefix plus the line's text before '='.
            reason = prefix + live[p].substr(0, live[p].find('='));
            // The index swaps the same two lines as the live list only when the line above also
            // agrees with the snapshot; otherwise the live line is left in place.
            if (p > 0 && live[p - 1] == bi.LineAt(p - 1) && !m.readOnly) {
                const uint64_t generation = h.MoveUp(which, p);
                bi.MoveUp(p);
                bi.SetGeneration(generation);
            }
            return true;
        }
        return false;
    };

    const std::string_view subject = ValueOf(values, "subject");
    const std::string_view newSubject = ValueOf(values, "new-subject");
    if (search(ListFile::SubjBlock, index.subject, {subject, newSubject}, "SUBJECT:")) {
        return;
    }

    const std::string_view qvEmail = ValueOf(values, "qv-email");
    // When qv-email yields its enclosed addresses, the indexed search is used. Otherwise each
    // line's address, between '=' and an optional tab, is looked for as "|address|" inside
    // qv-email.
    if (const auto addresses = EnclosedTexts(qvEmail)) {
        if (search(ListFile::EmlBlock, index.email, *addresses, "EMAIL:")) {
            return;
        }
    } else {
        const Lines& eml = h.Of(ListFile::EmlBlock);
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
                if (!m.readOnly)
                    h.MoveUp(ListFile::EmlBlock, i);
                return;
            }
        }
    }

    // IP is last, so the result needs no test: reason is set only on a match.
    search(ListFile::IpBlock, index.ip, {ValueOf(values, "received-from-ip")}, "IPR:");
}

}  // namespace

// Clearing reason first means an empty reason afterwards says that nothing matched.
void CheckRules(const NameValueList& values, int level, std::string& reason, MatchLists& m) {
    reason.clear();
    m.lists.Hold([&](ListStore::Held& h) { CheckRulesHeld(values, level, reason, m, h); });
}

}  // namespace obx
