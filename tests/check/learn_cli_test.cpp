/*
 * Tests the learning command line: how ForEachMessage reads mbox files, maildirs and folders of
 * .eml files, and how RunLearn and RunScore work on one learned model file. Subjects collects each
 * message's Subject header through ForEachMessage, so the reader's split into messages and headers
 * can be checked from the subjects alone. The second test scores before any training, learns a
 * Junk mbox as spam and an Inbox maildir as good mail, and learns the Inbox again to show nothing
 * is counted twice. It then scores again and checks the output format and the exit code 2 for
 * missing input.
 */
#include "check/learn_cli.h"

#include <sstream>

#include <gtest/gtest.h>

#include "check/header_tokens.h"
#include "check/learned_judge.h"
#include "mail_corpus.h"
#include "support/temp_env.h"

namespace obx {
namespace {

namespace fs = std::filesystem;

// Ends each header line and the blank separator line with CRLF, then appends the body unchanged.
std::string Crlf(const Lines& header, const std::string& body) {
    std::string out;
    for (const auto& l : header) out += l + "\r\n";
    return out + "\r\n" + body;
}

struct LearnCli : ::testing::Test {
    test::TempEnv env;
    // The model sits in an OBX folder under the temporary root, under the library's model file
    // name.
    fs::path model = env.root() / "OBX" / kLearnedModelFile;
    test::Corpus corpus{31};

    std::vector<std::string> Subjects(const fs::path& path) {
        std::vector<std::string> out;
        ForEachMessage(path, [&](const Lines& header, const std::string&) {
            for (const auto& l : header) {
                // Keeps what follows the nine characters of "Subject: " on lines that start
                // exactly so; a folded continuation line does not reach the subject, as the second
                // mbox message shows.
                if (l.rfind("Subject: ", 0) == 0) out.push_back(l.substr(9));
            }
            // All subjects must be collected, so the callback returns true for every message.
            return true;
        });
        return out;
    }
};

TEST_F(LearnCli, ReadsMboxMaildirAndMessageFiles) {
    // An mbox whose bodies carry "From " escaped, and one unescaped after a text line.
    const fs::path mbox = env.root() / "Junk";
    // A "From " line starts a message only at the start of the file or after an empty line. The
    // unescaped line after body text therefore stays body. The third message uses CRLF endings and
    // has no body at all.
    test::WriteFile(mbox,
                    "From spammer@x.test Tue May 14 09:30:00 2024\n"
                    "Subject: first\nFrom: a@x.test\n\nbody line\n>From the desk of a prince\n"
                    "From here on this is body, no blank before it\n\n"
                    "From b@y.test Tue May 14 09:31:00 2024\n"
                    "Subject: second\n continued\n\n>From again\n\n"
                    "From c@z.test Tue May 14 09:32:00 2024\r\n"
                    "Subject: third\r\n");
    // Three messages, not four: the unescaped From line after body text does not open a message.
    EXPECT_EQ(Subjects(mbox), (std::vector<std::string>{"first", "second", "third"}));

    // A maildir: "cur" and "new" count, "tmp" does not.
    const fs::path maildir = env.root() / "Maildir";
    test::WriteFile(maildir / "cur" / "1:2,S", "Subject: seen\r\n\r\nx");
    test::WriteFile(maildir / "new" / "2", "Subject: unseen\r\n\r\nx");
    test::WriteFile(maildir / "tmp" / "3", "Subject: half written\r\n\r\nx");
    // Messages from cur come before those from new.
    EXPECT_EQ(Subjects(maildir), (std::vector<std::string>{"seen", "unseen"}));

    // A folder of .eml files; a mail client's index beside them is no mail.
    const fs::path folder = env.root() / "saved";
    // This file opens with an empty line and has a Subject-like line in its body; only "b" is
    // expected, so the leading empty line is skipped and the body is not read as header.
    test::WriteFile(folder / "b.eml", "\r\nSubject: b\r\n\r\nSubject: body\r\n");
    test::WriteFile(folder / "a.eml", "Subject: a\r\n");
    test::WriteFile(folder / "Inbox.msf", "// <!-- <mdb:mork:z v=\"1.4\"/> -->\r\n");
    // Files come in name order, a before b, the .msf index is skipped, and a missing path yields
    // an empty list rather than an error.
    EXPECT_EQ(Subjects(folder), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Subjects(env.root() / "missing"), std::vector<std::string>{});
}

TEST_F(LearnCli, LearnsOnceAndScores) {
    std::string junk, inbox;
    // All 25 spam messages go into one mbox with ">From" escaped bodies; each of the 25 good
    // messages is its own file in Inbox/cur.
    for (int i = 0; i < 25; ++i) {
        junk += "From x@y Tue May 14 09:30:00 2024\n" + Crlf(corpus.Spam(i), "buy\r\n>From now on\r\n") + "\n";
        test::WriteFile(env.root() / "Inbox" / "cur" / std::to_string(i), Crlf(corpus.Ham(i), "hello\r\n"));
    }
    // Creates an empty new folder beside cur to complete the maildir layout.
    fs::create_directories(env.root() / "Inbox" / "new");
    test::WriteFile(env.root() / "Junk", junk);
    const fs::path spamFile = env.root() / "s.eml", hamFile = env.root() / "h.eml";
    test::WriteFile(spamFile, Crlf(corpus.Spam(900), "x"));
    test::WriteFile(hamFile, Crlf(corpus.Ham(900), "x"));

    std::ostringstream out, err;
    // Nothing learned yet: unsure.
    EXPECT_EQ(RunScore({spamFile.string(), hamFile.string()}, model, 0.99, out, err), 0);
    // Each score line holds the score to three decimals, the class, and the path, separated by
    // tabs.
    EXPECT_EQ(out.str(), "0.500\tunsure\t" + spamFile.string() + "\n0.500\tunsure\t" + hamFile.string() + "\n");

    out.str("");
    // The leading true learns as spam, false as good mail; the message count comes from the Junk
    // mbox.
    EXPECT_EQ(RunLearn(true, {(env.root() / "Junk").string()}, model, false, out, err), 0) << err.str();
    EXPECT_NE(out.str().find("Learned 25 spam messages of 25"), std::string::npos) << out.str();
    out.str("");
    EXPECT_EQ(RunLearn(false, {(env.root() / "Inbox").string()}, model, false, out, err), 0) << err.str();
    // After the second run the summary gives the totals of both classes.
    EXPECT_NE(out.str().find("knows 25 good and 25 spam"), std::string::npos) << out.str();
    // Again: nothing is counted twice.
    out.str("");
    EXPECT_EQ(RunLearn(false, {(env.root() / "Inbox").string()}, model, false, out, err), 0);
    // A repeat run finds all 25 already known and adds none.
    EXPECT_NE(out.str().find("Learned 0 good messages of 25 (25 known already"), std::string::npos) << out.str();
    // The model file is written with mode 0600, so only its owner can read or write it.
    EXPECT_EQ(test::ModeOf(model), 0600u);

    out.str("");
    EXPECT_EQ(RunScore({spamFile.string(), hamFile.string()}, model, 0.99, out, err), 0);
    std::istringstream lines(out.str());
    std::string spamLine, hamLine;
    std::getline(lines, spamLine);
    std::getline(lines, hamLine);
    EXPECT_NE(spamLine.find("\tspam\t" + spamFile.string()), std::string::npos) << spamLine;
    EXPECT_NE(hamLine.find("\tham\t" + hamFile.string()), std::string::npos) << hamLine;
    // The spam file's leading number must reach 0.99, the same value passed to RunScore.
    EXPECT_GE(std::stod(spamLine.substr(0, spamLine.find('\t'))), 0.99);

    // One file: its strongest tokens below it.
    out.str("");
    EXPECT_EQ(RunScore({spamFile.string()}, model, 0.99, out, err), 0);
    const std::string text = out.str();
    // With one file, the output has token lines after the score line, indented by two spaces, and
    // at least one of them starts with 0.9.
    EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_NE(text.find("\n  0.9"), std::string::npos) << text;

    // A file that is not there.
    out.str("");
    err.str("");
    // A missing message file returns exit code 2 with "Cannot read" in the error stream; learning
    // from a missing path also returns 2.
    EXPECT_EQ(RunScore({(env.root() / "none.eml").string()}, model, 0.99, out, err), 2);
    EXPECT_NE(err.str().find("Cannot read"), std::string::npos);
    EXPECT_EQ(RunLearn(true, {(env.root() / "none").string()}, model, false, out, err), 2);
}

}  // namespace
}  // namespace obx
