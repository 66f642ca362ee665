/*
 * Builds the running proxy's check environment from ProgramState and the process-wide judge, sends
 * unhandled errors to the trace and the event log, and backs the command-line judge, learn and
 * score tools with the user's saved settings. MainCheckEnv takes one copy of the settings, so each
 * check sees the values in force when it was built, while changes go back through
 * ProgramState::ChangeSets. The command tools read the settings from storage, not from a running
 * program, and return 2 when they cannot be read.
 */
#include "app/main_env.h"

#include <cstdio>
#include <ostream>

#include "analysis/answer_queue.h"
#include "analysis/rule_language.h"
#include "config/settings_store.h"
#include "check/judge_cli.h"
#include "check/learn_cli.h"
#include "platform/file_lock.h"
#include "check/message_model.h"
#include "core/program_state.h"
#include "eventlog/event_log.h"
#include "platform/paths.h"
#include "platform/window_port.h"

namespace obx {

namespace {

// The settings and the model file of the user, for the command-line tools.
bool UserModel(Settings& sets, std::filesystem::path& model, std::ostream& err) {
    // Settings that cannot be read end the tool with the reason on err, and the callers turn false
    // into exit code 2.
    try {
        LoadSets(sets);
    } catch (const std::exception& e) {
        err << "Cannot read the settings: " << e.what() << "\n";
        return false;
    }
    // An empty AppDataFolder means the user's default data folder, and the model file is
    // kLearnedModelFile in the obx folder under that root.
    const std::filesystem::path root = sets.AppDataFolder.empty() ? UserAppDataFolder() : sets.AppDataFolder;
    model = ObxFolderOf(root) / kLearnedModelFile;
    return true;
}

}  // namespace

double LearnThresholdOf(const Settings& sets) {
    // Thousandths; out of range falls back to the default rather than stopping all mail.
    const int32_t t = sets.LearnThreshold > 500 && sets.LearnThreshold <= 1000 ? sets.LearnThreshold
                                                                                 : kDefaultLearnThreshold;
    // For example, 850 gives 0.85 and 1000 gives 1.0. A value of 500, a negative value or 1001
    // takes kDefaultLearnThreshold instead.
    return t / 1000.0;
}

CheckEnv MainCheckEnv(ProgramState& program) {
    // One copy of the settings feeds every field below and the sendMess closure, so a check sees
    // one consistent set even if the user changes them meanwhile.
    const Settings sets = program.Sets();
    CheckEnv env{MatchLists{program.Lists(), program.ObxFolder(), RuleLanguage()}};
    // Indexing 30 000 block list entries anew costs a login more than judging its mail.
    env.match.index = program.Indexes().blocks;
    env.match.ruleSet = program.Indexes().rules;
    env.FilterLevel = sets.FilterLevel;
    env.SecCode = sets.SecCode;
    env.AnswerToSender = sets.AnswerToSender;
    env.DeleteAfter = sets.DeleteAfter;
    env.texts = CheckTextsInForce();
    env.parse = HeaderValuesParser();
    // These callbacks capture program by reference, so the env must not outlive the ProgramState
    // it was made from.
    env.changeSets = [&program](const std::function<void(Settings&)>& change) { program.ChangeSets(change); };
    env.shuttingDown = [&program] { return program.ShuttingDown(); };
    env.trace = [&program](const std::string& text) { program.AddTrace(text); };
    // Hints and log entries go through the process-wide window port and event log set in main, not
    // through program.
    env.showHint = [](const std::string& text) { Windows().ShowHint(text); };
    env.addLog = [](EventKind kind, const std::string& text) { AddLog(kind, text); };
    env.addLogBatch = [](const std::vector<std::pair<EventKind, std::string>>& events) {
        AddLogBatch(events);
    };
    const std::filesystem::path root = program.DataRoot();
    // The data root and the settings copy are captured by value, so sending does not reach back
    // into program.
    env.sendMess = [root, sets](const std::string& sender, const std::string& user) {
        SendMess(root, sets, sender, user);
    };
    env.LearnJudge = sets.LearnJudge;
    env.LearnThreshold = LearnThresholdOf(sets);
    // Without a process judge, as after JudgeStop clears it, learned and learn stay at their
    // defaults. Otherwise the snapshot is taken once per env, while learn feeds the live judge.
    if (LearnedJudge* judge = ProcessJudge()) {
        env.learned = judge->Snapshot();
        env.learn = [judge](const Lines& header, bool spam) { judge->Learn(header, spam); };
    }
    return env;
}

// Tries the trace first and then the event log. If either throws, the text goes to stderr instead.
// When MainState is null, only the event log is tried.
void LogUnhandledError(const std::string& where, const std::string& what) {
    const std::string text = "Unexpected error in " + where + ": " + what;
    try {
        if (ProgramState* program = MainState())
            program->AddTrace(text);
        AddLog(EventKind::System, text);
    } catch (...) {
        std::fprintf(stderr, "obx: %s\n", text.c_str());
    }
}

// Reads the settings itself, like UserModel. It hands RunJudge the data root and the filter and
// learning options rather than a model path.
int RunJudgeCommand(const std::string& file, std::ostream& out, std::ostream& err) {
    Settings sets;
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
    options.LearnJudge = sets.LearnJudge;
    options.LearnThreshold = LearnThresholdOf(sets);
    return RunJudge(file, options, HeaderValuesParser(), RuleLanguage(), out, err);
}

}  // namespace obx

namespace obx {

int RunLearnCommand(bool spam, const std::vector<std::string>& paths, std::ostream& out,
                    std::ostream& err) {
    Settings sets;
    std::filesystem::path model;
    if (!UserModel(sets, model, err)) {
        return 2;
    }
    return RunLearn(spam, paths, model, IsTerminal(stderr), out, err);
}

int RunScoreCommand(const std::vector<std::string>& files, std::ostream& out, std::ostream& err) {
    Settings sets;
    std::filesystem::path model;
    if (!UserModel(sets, model, err)) {
        return 2;
    }
    return RunScore(files, model, LearnThresholdOf(sets), out, err);
}

}  // namespace obx
