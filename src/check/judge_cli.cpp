#include "check/judge_cli.h"

#include <ostream>

#include "lists/list_files.h"
#include "platform/cp1251.h"
#include "platform/ole_date.h"
#include "platform/paths.h"

namespace obx {

int RunJudge(const std::string& file, const JudgeOptions& options,
             const std::function<NameValueList(const Lines&)>& parse, const RuleEvaluator& checkLog,
             std::ostream& out, std::ostream& err) {
    const auto bytes = ReadFileBytes(file);
    if (!bytes) {
        err << "Cannot read " << file << "\n";
        return 2;
    }
    // The header: from the first non-empty line to the next empty one.
    Lines header;
    for (auto& line : SplitLines(*bytes)) {
        if (line.empty()) {
            if (header.empty()) continue;
            break;
        }
        header.push_back(std::move(line));
    }

    const OleDate now = Clock::Now();
    ListStore lists;
    LoadListFiles(ObxFolderOf(options.dataRoot), lists, now);
    // No black list file: the aging and refresh stay in this copy.
    CheckEnv env{MatchLists{lists, {}, checkLog}};
    env.FilterLevel = options.FilterLevel;
    env.SecCode = options.SecCode;
    env.LearnJudge = options.LearnJudge;
    env.LearnThreshold = options.LearnThreshold;
    if (options.LearnJudge) {
        // Read only: a file being written is replaced by a rename, never seen half done.
        try {
            if (auto model = ReadModelFile(ObxFolderOf(options.dataRoot) / kLearnedModelFile))
                env.learned = std::make_shared<JudgeModel>(std::move(*model));
        } catch (const ModelFileError&) {
            // The proxy sets a bad file aside; judging goes on without it.
        }
    }

    const NameValueList values = parse(header);
    const Verdict v = JudgeMessage(values, env, now, &header);
    std::string verdict;
    if (v.Stopped()) {
        verdict = "stopped" + StopCause(v, env.texts);
    } else if (v.white) {
        verdict = "passed, white list";
    } else if (v.trusted) {
        verdict = "passed, secret code";
    } else {
        verdict = "passed";
    }
    out << Cp1251ToUtf8(verdict) << "\n"
        << Cp1251ToUtf8(FormatLabel(env.texts.FRMess, {std::string(ValueOf(values, "from-address")),
                                                       std::string(ValueOf(values, "original-subject")),
                                                       ""}))
        << "\n";
    return v.Stopped() ? 1 : 0;
}

}  // namespace obx
