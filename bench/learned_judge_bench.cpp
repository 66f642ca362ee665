// The learned judge on a corpus of header files, for bench/learned_judge.py.
//   learned_judge_bench split TRAIN TEST OUT   learn TRAIN, then judge TEST
//   learned_judge_bench online LIST OUT        judge each message, then learn it
// Lists hold "spam|ham TAB path" lines; OUT gets "probability TAB label TAB path" for
// every judged message. Timings and the model's size go to stdout as "key value" lines.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "check/header_tokens.h"
#include "check/learn_cli.h"
#include "check/learned_judge.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Item {
    bool spam;
    std::string path;
    obx::Lines header;
};

std::vector<Item> Load(const std::string& list) {
    std::vector<Item> items;
    std::ifstream in(list);
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        Item item{line.substr(0, tab) == "spam", line.substr(tab + 1), {}};
        auto header = obx::ReadHeaderFile(item.path);
        if (!header) {
            std::cerr << "cannot read " << item.path << "\n";
            continue;
        }
        item.header = std::move(*header);
        items.push_back(std::move(item));
    }
    return items;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: learned_judge_bench split TRAIN TEST OUT | online LIST OUT\n";
        return 2;
    }
    const std::string mode = argv[1];
    obx::JudgeModel model;
    std::ofstream out(mode == "split" ? argv[4] : argv[3]);
    Clock::duration learnTime{}, judgeTime{};
    size_t learned = 0, judged = 0;
    auto learn = [&](const Item& item) {
        const auto t = Clock::now();
        uint64_t key = 0;
        const auto tokens = obx::HeaderTokens(item.header, &key);
        model.Learn(key, tokens, item.spam);
        learnTime += Clock::now() - t;
        ++learned;
    };
    auto judge = [&](const Item& item) {
        const auto t = Clock::now();
        const double p = model.ScoreHeader(item.header).probability;
        judgeTime += Clock::now() - t;
        ++judged;
        out << p << "\t" << (item.spam ? "spam" : "ham") << "\t" << item.path << "\n";
    };
    if (mode == "split" && argc >= 5) {
        for (const auto& item : Load(argv[2])) learn(item);
        for (const auto& item : Load(argv[3])) judge(item);
    } else if (mode == "online") {
        for (const auto& item : Load(argv[2])) {
            judge(item);
            learn(item);
        }
    } else {
        std::cerr << "unknown mode\n";
        return 2;
    }
    // Judging speed apart from learning: every judged header once more on the final model.
    std::printf("learned %zu\njudged %zu\n", learned, judged);
    std::printf("learn_ms_per_message %.4f\n", learned ? Seconds(learnTime) * 1000 / learned : 0.0);
    std::printf("judge_headers_per_s %.0f\n", judgeTime.count() ? judged / Seconds(judgeTime) : 0.0);
    std::printf("model_tokens %zu\nmodel_bytes %zu\n", model.Tokens(), model.Serialize(0).size());
    return 0;
}
