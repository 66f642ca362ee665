// Runs one service conversation of OBX against real peers, for tests/peers.
//   service_probe rules    DATA_ROOT SETTINGS_FILE
//   service_probe sendmess DATA_ROOT SETTINGS_FILE SENDER USER_ADDRESS
//   service_probe answers  DATA_ROOT SETTINGS_FILE
//   service_probe claims   DATA_ROOT SETTINGS_FILE   (claims, then the answer queue)
// SETTINGS_FILE: Name=value lines ("\r" in AnswerBody stands for a carriage return).
// Prints "OUTCOME <name>", "EVENT <kind> <text>", "HINT <text>", "ROW <etype> <text>",
// and "SET Name=value" for the settings the run may change.
#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "analysis/answer_queue.h"
#include "analysis/claims.h"
#include "analysis/rule_update.h"
#include "lists/list_files.h"
#include "platform/net/curl_http_client.h"
#include "platform/net/curl_smtp_client.h"
#include "platform/ole_date.h"
#include "platform/paths.h"
#include "platform/text_file.h"

using namespace obx;

namespace {

// Reads Name=value lines into a map: a line with no '=' is skipped, only the first '=' splits, and
// a repeated name keeps its last value. For example, "SMTPPass=a=b" gives SMTPPass the value
// "a=b".
Settings LoadProbeSets(const std::string& file) {
    std::map<std::string, std::string> v;
    for (const auto& line : ReadLines(file)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            v[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // A missing key reads as an empty string. A missing or unparsable number reads as 0, and the
    // flags below are true for any nonzero number.
    auto str = [&](const char* k) { return v.count(k) ? v[k] : std::string(); };
    auto num = [&](const char* k) { return v.count(k) ? ParseInt(v[k]).value_or(0) : 0; };
    Settings s;
    s.Email = str("Email");
    // An absent ServerLastUpdate becomes "0", not an empty string.
    s.ServerLastUpdate = v.count("ServerLastUpdate") ? v["ServerLastUpdate"] : "0";
    s.TGets = num("TGets");
    s.TDels = num("TDels");
    s.HTTPTimeOut = num("HTTPTimeOut");
    s.PROXYUse = num("PROXYUse") != 0;
    s.PROXYServer = str("PROXYServer");
    s.PROXYPort = num("PROXYPort");
    s.PROXYAuth = num("PROXYAuth") != 0;
    s.PROXYUser = str("PROXYUser");
    s.PROXYPass = str("PROXYPass");
    s.SMTPServer = str("SMTPServer");
    s.SMTPPort = num("SMTPPort");
    s.SMTPAuth = num("SMTPAuth") != 0;
    s.SMTPUser = str("SMTPUser");
    s.SMTPPass = str("SMTPPass");
    s.SecCode = str("SecCode");
    s.Organization = str("Organization");
    s.SoftPage = str("SoftPage");
    s.SpamFolder = str("SpamFolder");
    s.ClaimToBlackList = num("ClaimToBlackList") != 0;
    s.Claims = num("Claims");
    const std::string escaped = str("AnswerBody");
    // Each backslash followed by 'r' becomes one carriage return, and every other character is
    // copied as it is. For example, the six characters a\rb\x become a, CR, b, \, x.
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '\\' && i + 1 < escaped.size() && escaped[i + 1] == 'r') {
            s.AnswerBody += '\r';
            ++i;
        } else {
            s.AnswerBody += escaped[i];
        }
    }
    return s;
}

// Writes the kind as its number, so the test script can match the EVENT line without knowing the
// enum.
void Event(EventKind kind, const std::string& text) {
    std::cout << "EVENT " << KindNumber(kind) << " " << text << "\n";
}

// Prints each row the rule update shows as a ROW line, with its etype first.
class PrintingView : public RuleUpdateView {
public:
    void AddRow(const RuleUpdateRow& row) override {
        std::cout << "ROW " << row.etype << " " << row.capt << "\n";
    }
};

// Gives the word printed after OUTCOME; "?" covers a value outside the listed cases.
const char* Name(URuleOutcome o) {
    switch (o) {
        case URuleOutcome::Applied:
            return "Applied";
        case URuleOutcome::NoNewRules:
            return "NoNewRules";
        case URuleOutcome::Busy:
            return "Busy";
        case URuleOutcome::Failed:
            return "Failed";
        case URuleOutcome::Incomplete:
            return "Incomplete";
        case URuleOutcome::Rejected:
            return "Rejected";
        case URuleOutcome::ShuttingDown:
            return "ShuttingDown";
        case URuleOutcome::WriteFailed:
            return "WriteFailed";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    // Every mode needs the mode, the data root and the settings file. Without two more arguments,
    // sendmess falls through to the unknown-mode error.
    if (argc < 4) {
        std::cerr << "usage: service_probe rules|sendmess|answers DATA_ROOT SETTINGS\n";
        return 2;
    }
    const std::string mode = argv[1];
    const std::filesystem::path root = argv[2];
    Settings sets = LoadProbeSets(argv[3]);

    ListStore lists;
    ServiceEnv env;
    env.lists = &lists;
    // The lambdas capture `sets` by reference. Changes a service makes through changeSets
    // therefore show in the SET lines printed afterwards. saveSets does nothing, so the settings
    // file itself is never rewritten.
    env.dataRoot = [root] { return root; };
    env.sets = [&] { return sets; };
    env.changeSets = [&](const std::function<void(Settings&)>& f) { f(sets); };
    env.saveSets = [] {};
    env.addLog = Event;
    env.hint = [](const std::string& t) { std::cout << "HINT " << t << "\n"; };
    // The run is never told the program is closing, so a ShuttingDown outcome should not appear
    // here.
    env.shuttingDown = [] { return false; };

    if (mode == "rules") {
        // The list files are loaded before the updater runs.
        LoadListFiles(ObxFolderOf(root), lists, Clock::Now());
        CurlHttpClient http;
        PrintingView view;
        // `env` is moved into the updater. Its lambdas still point at the local `sets` and
        // `lists`, so both can be read after URule returns.
        RuleUpdater updater(std::move(env), http);
        updater.SetView(&view);
        const URuleOutcome outcome = updater.URule();
        std::cout << "OUTCOME " << Name(outcome) << "\n";
        std::cout << "SET ServerLastUpdate=" << sets.ServerLastUpdate << "\n";
        std::cout << "SET TGets=" << sets.TGets << "\nSET TDels=" << sets.TDels << "\n";
        // Only whether LocalLastUpdate became positive is printed, not its value, because its
        // value changes from run to run.
        std::cout << "SET LocalLastUpdate=" << (sets.LocalLastUpdate > 0 ? "set" : "0") << "\n";
        return 0;
    }
    if (mode == "sendmess" && argc >= 6) {
        const auto path = SendMess(root, sets, argv[4], argv[5]);
        std::cout << "OUTCOME " << (path ? path->filename().string() : "failed") << "\n";
        return path ? 0 : 1;
    }
    if (mode == "answers") {
        CurlSmtpClient smtp;
        const AnswerRun run = SendQueuedAnswers(root, sets, smtp, Event);
        std::cout << "OUTCOME sent=" << run.sent << " failed=" << run.failed << "\n";
        return 0;
    }
    if (mode == "claims") {
        CurlHttpClient http;
        CurlSmtpClient smtp;
        // The black list comes only from blacklist.dat, so the count printed after the run shows
        // what the claims left in it.
        lists.Adopt(ListFile::Black, ReadLines(root / "OBX" / "blacklist.dat"));
        // `env` is copied here, not moved, and the monitor shares the same `sets` through its
        // lambdas.
        ClaimsMonitor monitor(env, DefaultClaimHooks(lists, [root] { return root; }), http, smtp);
        const ClaimsMonitor::RunResult run = monitor.Run();
        std::cout << "OUTCOME total=" << run.total << " accepted=" << run.accepted
                  << " sent=" << run.answers.sent << "\n";
        std::cout << "SET Claims=" << sets.Claims << "\n";
        std::cout << "SET black=" << lists.Copy(ListFile::Black).size() << "\n";
        return 0;
    }
    std::cerr << "unknown mode " << mode << "\n";
    return 2;
}
