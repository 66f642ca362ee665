#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "analysis/name_value_list.h"
#include "analysis/rule_language.h"
#include "check/block_index.h"
#include "lists/list_store.h"
#include "platform/clock.h"
#include "platform/text_file.h"

namespace obx {

// The value of key in the message's `Values`; empty when absent. Valid while values is.
std::string_view ValueOf(const NameValueList& values, std::string_view key);

// The rule evaluator: expression and the message's `Values`.
using RuleEvaluator = std::function<bool(std::string_view expression, const NameValueList& values)>;

// Indexed snapshots of the three block lists; used under the store's lock only.
struct BlockIndexes {
    BlockIndex subject{BlockIndex::Kind::EqualsTab};
    BlockIndex email{BlockIndex::Kind::Address};
    BlockIndex ip{BlockIndex::Kind::EqualsTab};
};

// What judging prepares from the shared lists, kept from one check to the next: the block
// lists' indexes and the prepared rules. Used under the store's lock only (ListStore::Hold),
// and only with the one ListStore they were built from (its generations tell when they
// are stale).
struct ListIndexes {
    std::shared_ptr<BlockIndexes> blocks = std::make_shared<BlockIndexes>();
    std::shared_ptr<CompiledRuleSet> rules = std::make_shared<CompiledRuleSet>();
};

// Brings the indexes up to date with the lists now (they are otherwise built by the first
// judgement that needs them), under the list lock.
void PrepareIndexes(ListStore& lists, ListIndexes& indexes);

// The shared lists a judgement reads and changes, and where the black list lives.
struct MatchLists {
    ListStore& lists;
    std::filesystem::path obxFolder;  // where the black list is written; empty: never written
    RuleEvaluator checkLog;
    std::shared_ptr<BlockIndexes> index = std::make_shared<BlockIndexes>();
    // When set, the rules are matched by the rule language through this prepared set
    // (rebuilt when the rules list changes) instead of by checkLog rule by rule.
    std::shared_ptr<CompiledRuleSet> ruleSet = nullptr;
    // Explaining an earlier verdict (the stopped-messages window): the same answer, but
    // nothing moves, ages or is written.
    bool readOnly = false;
};

// Each holds the store's lock only for its own list work. CheckBlack writes the black list
// it aged or refreshed through the store (memory only when obxFolder is empty).
bool CheckWhite(const NameValueList& values, const ListStore& lists);
bool CheckBlack(const NameValueList& values, MatchLists& m, OleDate now);
// The reason is empty when nothing matched, else the identifier of the matching entry.
void CheckRules(const NameValueList& values, int level, std::string& reason, MatchLists& m);

}  // namespace obx
