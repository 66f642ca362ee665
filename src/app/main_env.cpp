#include "app/main_env.h"

#include <ostream>

#include "analysis/answer_queue.h"
#include "analysis/rule_language.h"
#include "config/settings_store.h"
#include "core/check/judge_cli.h"
#include "core/check/message_model.h"
#include "core/tmf.h"
#include "eventlog/event_log.h"
#include "platform/paths.h"
#include "platform/window_port.h"

namespace obx {

CheckEnv MainCheckEnv(TMF& tmf) {
    const TSets sets = tmf.Sets();
    CheckEnv env{MatchLists{tmf.Lists(), tmf.ObxFolder(), RuleLanguage()}};
    // Indexing 30 000 block list entries anew costs a login more than judging its mail.
    env.match.index = tmf.Indexes().blocks;
    env.match.ruleSet = tmf.Indexes().rules;
    env.FilterLevel = sets.FilterLevel;
    env.SecCode = sets.SecCode;
    env.AnswerToSender = sets.AnswerToSender;
    env.DeleteAfter = sets.DeleteAfter;
    env.texts = CheckTextsInForce();
    env.parse = HeaderValuesParser();
    env.changeSets = [&tmf](const std::function<void(TSets&)>& change) { tmf.ChangeSets(change); };
    env.shuttingDown = [&tmf] { return tmf.ShuttingDown(); };
    env.trace = [&tmf](const std::string& text) { tmf.AddTrace(text); };
    env.showHint = [](const std::string& text) { Windows().ShowHint(text); };
    env.addLog = [](EventKind kind, const std::string& text) { AddLog(kind, text); };
    env.addLogBatch = [](const std::vector<std::pair<EventKind, std::string>>& events) {
        AddLogBatch(events);
    };
    const std::filesystem::path root = tmf.DataRoot();
    env.sendMess = [root, sets](const std::string& sender, const std::string& user) {
        SendMess(root, sets, sender, user);
    };
    return env;
}

int RunJudgeCommand(const std::string& file, std::ostream& out, std::ostream& err) {
    TSets sets;
    try {
        LoadSets(sets);
    } catch (const std::exception& e) {
        err << "Cannot read the settings: " << e.what() << "\n";
        return 2;
    }
    JudgeOptions options;
    options.dataRoot = sets.AppDataFolder.empty() ? UserAppDataFolder() : sets.AppDataFolder;
    options.FilterLevel = sets.FilterLevel;
    options.SecCode = sets.SecCode;
    return RunJudge(file, options, HeaderValuesParser(), RuleLanguage(), out, err);
}

}  // namespace obx
