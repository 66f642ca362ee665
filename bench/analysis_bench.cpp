// Throughput of the message model and the rule language: parses 1000 realistic headers,
// evaluates 1000 varied rules against each, judges each header by a rules list of 300
// rules (with and without outer group, with and without the candidate filter, and by the
// plain rewriting), and prints the figures and the peak memory.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "analysis/message_header.h"
#include "analysis/rule_language.h"

namespace {

// Processor time of this (single-threaded) process: the figures stay meaningful on a
// machine shared with other work.
struct Clock {
    using time_point = std::clock_t;
    static time_point now() { return std::clock(); }
};

// Converts to double before dividing so that sub-second spans keep their fraction; for example, 2
// 500 000 ticks at a CLOCKS_PER_SEC of 1 000 000 gives 2.5 seconds.
double Seconds(Clock::time_point a, Clock::time_point b) {
    return double(b - a) / CLOCKS_PER_SEC;
}

// Reads the Linux process status file, whose VmHWM line holds the peak resident set size, and
// returns everything after the six-character "VmHWM:" prefix, leading blanks and unit included;
// the caller's format therefore puts no space after its colon.
std::string PeakRss() {
    std::ifstream status("/proc/self/status");
    std::string line;
    // rfind with a start position of 0 can only match at the very beginning, so this is a prefix
    // test.
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return line.substr(6);
    }
    // Used when the status file cannot be opened or has no VmHWM line; the leading space matches
    // the blanks a real value keeps.
    return " unknown";
}

// Vocabulary for subjects and rules; the three words that MakeRulesList plants are drawn from
// here, so some planted rules can match generated subjects.
const char* kWords[] = {"viagra", "offer",   "meeting", "report", "invoice",  "hello",   "free",
                        "money",  "project", "urgent",  "sale",   "discount", "account", "update"};
const char* kDomains[] = {"example.com", "mail.example.org", "corp.example.net", "spam.example",
                          "list.example.edu"};
const char* kMailers[] = {"Microsoft Outlook Express 6.00.2900.2180", "The Bat! (v3.99.3)",
                          "Mozilla Thunderbird 2.0.0.14", "Microsoft Office Outlook 12.0",
                          "Mutt/1.5.17"};

// A header of 40 lines: relays, addresses, MIME fields and assorted X- fields.
obx::Lines MakeHeader(std::mt19937& rng, int index) {
    // pick copies a random element into a std::string so it can be concatenated; ip gives a first
    // octet of 1 to 223 and 0 to 255 for the other three.
    auto pick = [&](auto& arr) { return std::string(arr[rng() % std::size(arr)]); };
    auto ip = [&] {
        return std::to_string(rng() % 223 + 1) + "." + std::to_string(rng() % 256) + "." +
               std::to_string(rng() % 256) + "." + std::to_string(rng() % 256);
    };
    obx::Lines h;
    const std::string from = "user" + std::to_string(index) + "@" + pick(kDomains);
    h.push_back("Return-Path: <" + from + ">");
    // Four relays of three lines each (one field line and two tab-started continuation lines) make
    // 12 of the 40 lines.
    for (int i = 0; i < 4; ++i) {
        const std::string host = "relay" + std::to_string(rng() % 50) + "." + pick(kDomains);
        h.push_back("Received: from " + host + " (" + host + " [" + ip() + "])");
        h.push_back("\tby mx" + std::to_string(i) + "." + pick(kDomains) +
                    " (Postfix) with ESMTP id " + std::to_string(rng() % 1000000));
        h.push_back("\tfor <rcpt@" + pick(kDomains) + ">; Mon, 10 Mar 2008 10:00:0" +
                    std::to_string(i) + " +0300");
    }
    h.push_back("Message-ID: <" + std::to_string(rng()) + "@" + pick(kDomains) + ">");
    h.push_back("From: \"Sender " + std::to_string(index) + "\" <" + from + ">");
    h.push_back("To: \"Recipient\" <rcpt@" + pick(kDomains) + ">");
    // About one header in three gets an encoded-word subject followed by one plain word; the
    // others get "Re:", two words and a number after three spaces.
    if (rng() % 3 == 0) {
        h.push_back("Subject: =?windows-1251?B?z/Do4uXyLCDs6PA=?= " + pick(kWords));
    } else {
        h.push_back("Subject: Re: " + pick(kWords) + " " + pick(kWords) + "   " +
                    std::to_string(rng()));
    }
    h.push_back("Date: Mon, 10 Mar 2008 10:00:00 +0300");
    h.push_back("MIME-Version: 1.0");
    h.push_back("Content-Type: multipart/alternative;");
    h.push_back("\tboundary=\"----=_NextPart_000_0012_01C8829E.4F1A2B30\"");
    h.push_back("X-Priority: 3");
    h.push_back("X-MSMail-Priority: Normal");
    h.push_back("X-Mailer: " + pick(kMailers));
    // Half the headers carry this line, so the fixed part is 29 or 30 lines long.
    if (rng() % 2)
        h.push_back("X-MimeOLE: Produced By Microsoft MimeOLE V6.00.2900.2180");
    h.push_back("Reply-To: " + from);
    h.push_back("X-Spam-Status: No, score=" + std::to_string(rng() % 10) + ".1 required=5.0");
    h.push_back("X-Virus-Scanned: by amavisd-new at " + pick(kDomains));
    h.push_back("List-Unsubscribe: <mailto:leave@" + pick(kDomains) + ">");
    h.push_back("Precedence: bulk");
    // Pads to exactly 40 lines with numbered X-Extra fields named after the current line count,
    // for example X-Extra-29 through X-Extra-39 when the optional line is absent.
    while (h.size() < 40) {
        h.push_back("X-Extra-" + std::to_string(h.size()) + ": " + pick(kWords) + " " +
                    pick(kWords));
    }
    return h;
}

const char* kKeys[] = {"subject",     "original-subject",    "from-address", "from-name",
                       "x-mailer",    "received-from-ip",    "to-address",   "qv-email",
                       "x-mimeole",   "content-type",        "x-spam-flag",  "reply-to",
                       "received-by", "from-address-domain", "x-priority",   "precedence"};
// Each operator carries its own surrounding spaces, so leaves can be built by plain concatenation.
const char* kOps[] = {" eq ", " ne ", " left ", " right ", " contain "};

std::string MakeLeaf(std::mt19937& rng) {
    auto key = [&] { return "[" + std::string(kKeys[rng() % std::size(kKeys)]) + "]"; };
    // Of the eight cases, three are the function forms, one compares the lowcase of a key, and
    // four (half the leaves) compare a key directly with a quoted word.
    switch (rng() % 8) {
        case 0:
            return "(isemail(" + key() + "))";
        case 1:
            return "(ispresent(" + key() + "))";
        case 2:
            return "(notpresent(" + key() + "))";
        case 3:
            return "(lowcase(" + key() + ")" + kOps[rng() % 5] + "\"" +
                   kWords[rng() % std::size(kWords)] + "\")";
        default:
            return "(" + key() + kOps[rng() % 5] + "\"" + kWords[rng() % std::size(kWords)] + "\")";
    }
}

std::string MakeRule(std::mt19937& rng, int depth) {
    // The recursion stops at depth 0 or, one time in three, earlier; from depth 3 a rule therefore
    // has between one and eight leaves, each inner node wrapped in parentheses.
    if (depth == 0 || rng() % 3 == 0) {
        std::string leaf = MakeLeaf(rng);
        // One leaf in five is negated, but never a lowcase leaf.
        if (rng() % 5 == 0 && leaf.find("lowcase") == std::string::npos) {
            return "not" + leaf;
        }
        return leaf;
    }
    return "(" + MakeRule(rng, depth - 1) + (rng() % 2 ? " and " : " or ") +
           MakeRule(rng, depth - 1) + ")";
}

// A rules list of 300 lines of one shape: subject contains a word or the sender is an
// address. Most words and addresses occur in no header; a few rules further down do match.
obx::Lines MakeRulesList(std::mt19937& rng, bool outerGroup) {
    obx::Lines lines;
    for (int i = 0; i < 300; ++i) {
        std::string word;
        // Only these three rules use real words: 120 gives index 12, 210 gives 7 and 290 gives 1
        // (i / 10 modulo 14). Every other rule gets seven random lowercase letters, which a
        // generated subject is unlikely to contain.
        if (i == 120 || i == 210 || i == 290) {
            word = kWords[(i / 10) % std::size(kWords)];
        } else {
            for (int k = 0; k < 7; ++k) word += static_cast<char>('a' + rng() % 26);
        }
        // Generated senders are named "user<index>", so these "sender" addresses never equal a
        // generated From address; only the three planted words can make a rule match.
        const std::string address =
            "sender" + std::to_string(rng() % 100000) + "@" + kDomains[rng() % std::size(kDomains)];
        std::string expr =
            "([subject] contain \"" + word + "\") or ([from-address] eq \"" + address + "\")";
        if (outerGroup)
            expr = "(" + expr + ")";
        // Each line holds the name "R<i>x", "=", the expression, then a tab, the number 2, a tab
        // and a final field; SplitRuleLine later recovers the expression from this shape.
        lines.push_back("R" + std::to_string(i) + "x=" + expr + "\t2\t2030-01-01");
    }
    return lines;
}

// One judgement per header: the position of the first matching rule, as CheckRules finds it.
template <class FirstMatch>
double JudgeAll(const std::vector<obx::MessageHeader>& messages, std::vector<size_t>& found,
                FirstMatch&& first) {
    // Cleared first, so found ends with exactly one position per message in message order. Only
    // the judging loop is timed.
    found.clear();
    const auto start = Clock::now();
    for (const auto& m : messages) found.push_back(first(m.Values()));
    return Seconds(start, Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
    // "parse [ROUNDS]": only the parsing rounds, 300 unless told (for a profiler).
    const bool parseOnly = argc > 1 && std::string(argv[1]) == "parse";
    std::printf("times are processor time on one core\n");
    // A fixed seed makes the headers, rules and lists identical from run to run, because
    // std::mt19937 produces a sequence fixed by the standard.
    std::mt19937 rng(20080310);
    std::vector<obx::Lines> headers;
    for (int i = 0; i < 1000; ++i) headers.push_back(MakeHeader(rng, i));
    // "headers DIR": writes the headers as message files (to compare parsers by their output).
    if (argc > 2 && std::string(argv[1]) == "headers") {
        for (size_t i = 0; i < headers.size(); ++i) {
            std::ofstream f(std::string(argv[2]) + "/header" + std::to_string(i) + ".eml", std::ios::binary);
            for (const auto& l : headers[i]) f << l << "\r\n";
            f << "\r\nbody\r\n";
        }
        return 0;
    }

    // Parsing.
    std::vector<obx::MessageHeader> messages(headers.size());
    // Each round parses every header once; the machine is shared, so the best round and the
    // median round are both reported.
    const int parseRounds = parseOnly ? (argc > 2 ? std::max(1, std::atoi(argv[2])) : 300) : 30;
    std::vector<double> rounds;
    for (int r = 0; r < parseRounds; ++r) {
        const auto start = Clock::now();
        // The same MessageHeader objects are reloaded each round, so the time includes replacing
        // what they held before.
        for (size_t i = 0; i < headers.size(); ++i) messages[i].LoadFromValue(headers[i]);
        rounds.push_back(Seconds(start, Clock::now()) / headers.size());
    }
    std::sort(rounds.begin(), rounds.end());
    const double perHeader = rounds.front();
    // With 30 rounds the index is 15, the upper of the two middle values.
    const double perHeaderMedian = rounds[rounds.size() / 2];
    if (parseOnly) {
        std::printf("parse one 40-line header: %.2f us (best round), %.2f us (median round)\n",
                    perHeader * 1e6, perHeaderMedian * 1e6);
        return 0;
    }
    Clock::time_point t0, t1;

    // Rules.
    std::vector<obx::CompiledRule> rules;
    size_t fast = 0, matches = 0;
    for (int i = 0; i < 1000; ++i) {
        // The rules come from the same generator after the headers, so they depend on how many
        // numbers header generation drew.
        rules.emplace_back(MakeRule(rng, 3));
        // A bool adds as 0 or 1, so fast counts the rules with a direct evaluation.
        fast += rules.back().HasFastPath();
    }
    t0 = Clock::now();
    for (const auto& m : messages) {
        for (const auto& rule : rules) matches += rule.Check(m.Values());
    }
    t1 = Clock::now();
    // With 1000 messages and 1000 rules this is one million evaluations.
    const double evaluations = double(messages.size()) * rules.size();
    const double compiledRate = evaluations / Seconds(t0, t1);

    // The same through CheckLog with the expression text, and the plain rewriting alone.
    size_t checkMatches = 0, plainMatches = 0;
    // The text-based paths run over only the first 100 messages (100 000 evaluations); the rate
    // divides by that count, not by the full one.
    const size_t sample = 100;
    t0 = Clock::now();
    for (size_t i = 0; i < sample; ++i) {
        for (const auto& rule : rules)
            checkMatches += obx::CheckLog(rule.Expression(), messages[i].Values());
    }
    t1 = Clock::now();
    const double textRate = double(sample) * rules.size() / Seconds(t0, t1);
    t0 = Clock::now();
    for (size_t i = 0; i < sample; ++i) {
        for (const auto& rule : rules) {
            plainMatches += obx::CheckLogPlain(rule.Expression(), messages[i].Values());
        }
    }
    t1 = Clock::now();
    const double plainRate = double(sample) * rules.size() / Seconds(t0, t1);
    // Only the match totals are compared here, not the individual verdicts; the rule-set check
    // below compares positions one by one.
    if (checkMatches != plainMatches) {
        std::printf("MISMATCH between CheckLog and the plain rewriting\n");
        return 1;
    }

    std::printf("headers: %zu of 40 lines, parsed %d times\n", headers.size(), parseRounds);
    std::printf("parse one 40-line header: %.2f us (best round), %.2f us (median round)\n",
                perHeader * 1e6, perHeaderMedian * 1e6);
    std::printf("rules: %zu (%zu with the direct evaluation), matches: %zu of %.0f\n", rules.size(),
                fast, matches, evaluations);
    std::printf("rule evaluations per second (compiled rules): %.0f\n", compiledRate);
    std::printf("rule evaluations per second (CheckLog on the text): %.0f\n", textRate);
    std::printf("rule evaluations per second (plain rewriting): %.0f\n", plainRate);

    // A rules list judged header by header: first match in list order.
    for (const bool outerGroup : {true, false}) {
        // The generator keeps advancing, so the two lists differ in their random words and
        // addresses, while the planted words stay at positions 120, 210 and 290.
        const obx::Lines list = MakeRulesList(rng, outerGroup);
        obx::CompiledRuleSet set;
        const auto built = Clock::now();
        set.Build(list, 1);
        const double buildTime = Seconds(built, Clock::now());
        std::vector<obx::CompiledRule> plainRules;
        // The reference path compiles the expression part of each line on its own and ignores the
        // other fields.
        for (const auto& line : list)
            plainRules.emplace_back(std::string(obx::SplitRuleLine(line)->expression));

        std::vector<size_t> byPlain, inOrder, filtered;
        // The reference judge takes the first index whose expression CheckLogPlain accepts, or
        // npos when none does, which is the same convention as the rule set's results.
        const double plainTime = JudgeAll(messages, byPlain, [&](const obx::NameValueList& v) {
            for (size_t i = 0; i < plainRules.size(); ++i) {
                if (obx::CheckLogPlain(plainRules[i].Expression(), v))
                    return i;
            }
            return obx::CompiledRuleSet::npos;
        });
        // The faster ones are timed over several rounds; the best round counts.
        double inOrderTime = 1e9, filteredTime = 1e9;
        // Each round refills inOrder and filtered; the vectors compared later come from the last
        // round, while the times are the minimum over all five rounds.
        for (int round = 0; round < 5; ++round) {
            inOrderTime =
                std::min(inOrderTime, JudgeAll(messages, inOrder, [&](const obx::NameValueList& v) {
                             return set.FirstMatchInOrder(v, 2);
                         }));
            filteredTime = std::min(filteredTime,
                                    JudgeAll(messages, filtered, [&](const obx::NameValueList& v) {
                                        return set.FirstMatch(v, 2);
                                    }));
        }
        // What one header costs the check from its lines to its rules verdict: parsed, then
        // judged by the list through the candidate filter.
        double parseJudge = 1e9;
        std::vector<size_t> together;
        // One header object is reloaded for every header, so this measures parsing into an object
        // that is already in use.
        obx::MessageHeader scratch;
        for (int round = 0; round < 5; ++round) {
            together.clear();
            const auto start = Clock::now();
            for (const auto& h : headers) {
                scratch.LoadFromValue(h);
                together.push_back(set.FirstMatch(scratch.Values(), 2));
            }
            parseJudge = std::min(parseJudge, Seconds(start, Clock::now()));
        }
        // Every judged position must equal the reference for every header, whether judged in
        // order, through the filter, or straight after parsing.
        if (inOrder != byPlain || filtered != byPlain || together != byPlain) {
            std::printf("MISMATCH between the rule set and the plain rewriting\n");
            return 1;
        }
        // Rules decided: up to and including the first match, else all of them.
        double decided = 0;
        size_t matched = 0;
        for (size_t p : byPlain) {
            // A first match at position 120 counts 121 decided rules, and a header with no match
            // counts all 300.
            decided += p == obx::CompiledRuleSet::npos ? double(list.size()) : double(p + 1);
            matched += p != obx::CompiledRuleSet::npos;
        }
        std::printf(
            "rules list of %zu rules %s outer group, %zu headers, %zu matched, %zu rules "
            "always tried, built in %.2f ms\n  (rule evaluations: the rules each header passes "
            "up to its first match, those the filter skips included)\n",
            list.size(), outerGroup ? "with" : "without", messages.size(), matched,
            set.AlwaysTried(), buildTime * 1e3);
        const struct {
            const char* name;
            double seconds;
        } rows[] = {{"plain rewriting", plainTime},
                    {"compiled, every rule in order", inOrderTime},
                    {"compiled, candidate filter", filteredTime}};
        for (const auto& r : rows) {
            // All three rows divide the same decided count, so the filtered row's rate also counts
            // the rules its filter never evaluated, as the printed note says.
            std::printf("  %-30s %12.0f rule evaluations per second, %8.2f ms per %zu headers\n",
                        r.name, decided / r.seconds, r.seconds * 1e3, messages.size());
        }
        // parseJudge is the best total over all 1000 headers, so it is divided by the header count
        // to give a per-header figure.
        std::printf("  parse + judge one header (candidate filter): %.2f us (best of 5 rounds)\n",
                    parseJudge * 1e6 / headers.size());
    }
    // Printed last so the peak includes every list, rule set and header built above.
    std::printf("peak memory (VmHWM):%s\n", PeakRss().c_str());
    return 0;
}
