/*
 * Tests MessageHeader, which unfolds header lines into Header() and derives lower-case keys such
 * as received-*, from-*, subject and charset into a sorted NameValueList. Most tests feed lines
 * through LoadFromValue and check each expected key, or check that it is absent, with Check. The
 * NameValueList tests at the end exercise its shared text buffer directly. They compare it, edit
 * by edit, with a plain list of strings, covering lookup, Set, removal, replacement, sorting and
 * re-splitting.
 */
#include "analysis/message_header.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <random>

namespace obx {
namespace {

MessageHeader Load(const Lines& lines) {
    MessageHeader m;
    m.LoadFromValue(lines);
    return m;
}

std::filesystem::path Fixture(const char* name) {
    // OBX_TEST_DATA points at the fixture folder; without it, the path is taken relative to the
    // working folder.
    const char* root = std::getenv("OBX_TEST_DATA");
    return std::filesystem::path(root ? root : "tests/data") / "messages" / name;
}

// Expected keys: a value, or nullopt for a key that must be absent.
struct KeyCase {
    const char* name;
    Lines header;
    std::vector<std::pair<const char*, std::optional<std::string>>> keys;
};

// For a key expected to be absent, the failure message shows the value that was found instead.
void Check(const KeyCase& c) {
    SCOPED_TRACE(c.name);
    const MessageHeader m = Load(c.header);
    for (const auto& [key, expected] : c.keys) {
        SCOPED_TRACE(key);
        if (expected) {
            EXPECT_TRUE(m.Has(key));
            EXPECT_EQ(m.Value(key), *expected);
        } else {
            EXPECT_FALSE(m.Has(key)) << m.Value(key);
        }
    }
}

TEST(MessageTest, ReceivedDissection) {
    const KeyCase cases[] = {
        {"worked example",
         {"Received: from mail.example.com (mail.example.com [192.0.2.1]) by mx.example.org "
          "(Postfix) with ESMTP id 4F1A for <rcpt@example.org>; Mon, 10 Mar 2008 10:00:00 +0300"},
         {{"received-for", "rcpt@example.org"},
          {"received-with", "esmtp"},
          {"received-with-id", "4f1a"},
          {"received-by", "mx.example.org "},
          {"received-from-ip", "192.0.2.1"},
          {"received-from-computer", "mail.example.com"},
          {"received-from", std::nullopt}}},
        {"name in parentheses differs",
         {"Received: from mail.example.com (relay.example.net [192.0.2.1]) by mx; date"},
         {{"received-from", "relay.example.net"},
          {"received-from-computer", "mail.example.com"},
          {"received-by", "mx"}}},
        {"helo forms",
         {"Received: from Host.Example (HELO Fake.Example) (192.0.2.9) by mx; date"},
         {{"received-from-helo", "fake.example"}, {"received-from-computer", "host.example"}}},
        {"exim helo=",
         {"Received: from [192.0.2.5] (helo=box.example) by mx with esmtp; date"},
         {{"received-from-ip", "192.0.2.5"},
          {"received-from-helo", "box.example"},
          {"received-with", "esmtp"},
          {"received-with-id", std::nullopt}}},
        {"no date part: no relay keys",
         {"Received: from a by b with c"},
         {{"received", "from a by b with c"}, {"received-from", std::nullopt},
          {"received-by", std::nullopt}}},
        {"two Received fields: the lower one counts",
         {"Received: from newer.example (newer.example [198.51.100.1]) by mx; d1",
          "Received: from older.example (older.example [192.0.2.2]) by relay; d2"},
         {{"received-from-ip", "192.0.2.2"}, {"received-by", "relay"}}},
    };
    for (const auto& c : cases) Check(c);
}

TEST(MessageTest, SenderAndRecipient) {
    const KeyCase cases[] = {
        {"display name in quotes",
         {"From: \"Ivan Petrov\" <Ivan@Example.COM>"},
         {{"from-address", "ivan@example.com"},
          {"from-address-domain", "example.com"},
          {"from-address-name", "ivan"},
          {"from-name", "Ivan Petrov"},
          {"qv-email", "|ivan@example.com|||"}}},
        {"name without quotes keeps its trailing blank",
         {"From: Ivan <ivan@example.com>"},
         {{"from-name", "Ivan "}}},
        {"bare address",
         {"From: Bob@Example.com"},
         {{"from-address", "bob@example.com"},
          {"from-address-domain", "example.com"},
          {"from-address-name", "bob"},
          {"from-name", ""}}},
        {"three bare recipients",
         {"To: A@x.example, b@y.example, c@z.example"},
         {{"to-address-count", "2"},
          {"to-address", "a@x.example, b@y.example, c@z.example"},
          {"to-address-name", "a"},
          {"to-address-domain", "x.example, b@y.example, c@z.example"},
          {"to-name", ""}}},
        {"one recipient with a name",
         {"To: Someone   <someone@example.org>"},
         {{"to-address-count", std::nullopt}, {"to-name", "Someone"}}},
        {"X-Original-To after To replaces it",
         {"To: first@example.org", "X-Original-To: second@example.org"},
         {{"to", "second@example.org"}, {"to-address", "second@example.org"}}},
        {"return path, reply-to, sender lower-cased",
         {"Return-Path: <Bounce@Example.COM>", "Reply-To: Desk <Desk@Example.COM>",
          "Sender: Owner@Example.COM", "Errors-To: Err@Example.COM", "From: a@b.example"},
         {{"return-path", "bounce@example.com"},
          {"reply-to", "desk@example.com"},
          {"sender", "owner@example.com"},
          {"errors-to", "err@example.com"},
          {"qv-email", "|a@b.example|bounce@example.com|desk@example.com|"}}},
        {"empty return path removed", {"Return-Path: <>"}, {{"return-path", std::nullopt}}},
        {"renamed fields",
         {"User-Agent: Mutt/1.5", "X-Originating-IP: [203.0.113.4]", "X-Real-IP: 10.0.0.1"},
         {{"x-mailer", "Mutt/1.5"}, {"ip", "10.0.0.1"}, {"user-agent", std::nullopt}}},
        {"repeated field: last wins", {"X-Spam: one", "X-Spam: two"}, {{"x-spam", "two"}}},
    };
    for (const auto& c : cases) Check(c);
}

TEST(MessageTest, Subject) {
    const KeyCase cases[] = {
        {"worked example: tail after a wide gap dropped",
         {"Subject: Hello  World!!!   A1B2C3"},
         {{"original-subject", "Hello  World!!!   A1B2C3"},
          {"subject", "helloworld"},
          {"new-subject", "he11owor1d"}}},
        {"worked example: three words three blanks apart", {"Subject: Alpha   Beta   Gamma"},
         {{"subject", "beta"}}},
        {"nothing after the colon",
         {"Subject:   ", "From: a@b.example"},
         {{"subject", std::nullopt}, {"original-subject", std::nullopt},
          {"new-subject", std::nullopt}}},
        {"recipient removed from the subject",
         {"To: user@example.org", "Subject: user@example.org, your invoice"},
         {{"subject", "yourinvoice"}}},
        {"numeric references decoded",
         {"Subject: &#1087;&#1088;&#1080;&#1074;&#1077;&#1090; 2"},
         {{"original-subject", "\xEF\xF0\xE8\xE2\xE5\xF2 2"}, {"subject", "\xEF\xF0\xE8\xE2\xE5\xF2"},
          {"new-subject", "\xEFpubet"}}},
        {"utf-8 subject decoded",
         {"Subject: =?utf-8?B?0J/RgNC40LLQtdGC?="},
         {{"original-subject", "\xCF\xF0\xE8\xE2\xE5\xF2"}}},
    };
    for (const auto& c : cases) Check(c);
}

TEST(MessageTest, ParametersAndCharsets) {
    const KeyCase cases[] = {
        {"charset parameter",
         {"Content-Type: text/plain; charset=koi8-r; format=flowed"},
         {{"content-type", "text/plain"}, {"charset", "koi8-r; format: flowed"}}},
        {"KOI8-R header converted",
         {"Content-Type: text/plain; charset=koi8-r", "Subject: \xF0\xD2\xC9\xD7\xC5\xD4"},
         {{"original-subject", "\xCF\xF0\xE8\xE2\xE5\xF2"}}},
        {"quoted upper-case charset does not convert",
         {"Content-Type: text/plain; charset=\"KOI8-R\"", "Subject: \xF0\xD2"},
         {{"charset", "\"KOI8-R\""}, {"original-subject", "\xF0\xD2"}}},
        {"two blanks after ; make the key \" charset\"",
         {"Content-Type: text/plain;  charset=koi8-r", "Subject: \xF0\xD2"},
         {{" charset", "koi8-r"}, {"charset", std::nullopt}, {"original-subject", "\xF0\xD2"}}},
        {"parameter without = stays in the value",
         {"X-Thing: a; b"},
         {{"x-thing", "a; b"}}},
        {"encoded line break makes an extra line",
         {"X-Note: =?windows-1251?q?one=0D=0Atwo=3Dthree?="},
         {{"x-note", "one"}, {"two", "three"}}},
    };
    for (const auto& c : cases) Check(c);
}

TEST(MessageTest, UnfoldingAndHeaderEnd) {
    // The leading continuation has no field to join and is dropped. Folded parts are joined with
    // tabs turned into blanks and trailing blanks trimmed. The empty line ends the header, so the
    // From after it is ignored.
    const MessageHeader m = Load({"  orphan continuation", "Subject: first\tpart", "\t  second   ",
                               "X-Blank:    ", "", "From: body@example.com"});
    EXPECT_EQ(m.Header(), (Lines{"Subject: first part   second", "X-Blank:"}));
    EXPECT_EQ(m.Value("original-subject"), "first part   second");
    EXPECT_FALSE(m.Has("from"));
    // X-Blank stays in Header() but, having no value, gives no key.
    EXPECT_FALSE(m.Has("x-blank"));

    // LoadFromValue does not skip a leading empty line: it ends the header at once. The
    // leading_blank_lines fixture in LoadFromFile shows that file reading does skip them.
    EXPECT_TRUE(Load({"", "From: a@b.example"}).Values().empty());
}

// How a field is stored when its key has been seen before.
TEST(MessageTest, RepeatedFieldNames) {
    struct Case {
        const char* name;
        Lines header;
        const char* key;
        std::optional<std::string> value;
        size_t lines;  // lines of Values named key
    } cases[] = {
        {"the last occurrence wins", {"X-A: 1", "X-A: 2", "X-A: 3"}, "x-a", "3", 1},
        {"names differ in case only", {"X-Tag: a", "x-TAG: b"}, "x-tag", "b", 1},
        {"Cyrillic names differ in case only",
         {"\xC8\xCC\xDF: a", "\xE8\xEC\xFF: b"},
         "\xE8\xEC\xFF",
         "b",
         1},
        {"a value emptied by its parameters removes the key; the next is added anew",
         {"X-P: a", "X-P: ; q=1", "X-P: c"},
         "x-p",
         "c",
         1},
        {"a removed key stays removed", {"X-P: a", "X-P: ; q=1"}, "x-p", std::nullopt, 0},
        {"an empty value is kept and the next one added beside it",
         {"X-E: ; q=1", "X-E: b"},
         "x-e",
         "",
         2},
        {"a name holding = is found by the text before it", {"A=b: c", "A: d"}, "a", "d", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MessageHeader m = Load(c.header);
        EXPECT_EQ(m.Has(c.key), c.value.has_value());
        if (c.value) {
            EXPECT_EQ(m.Value(c.key), *c.value);
        }
        size_t named = 0;
        for (const auto& line : m.Values().lines()) {
            // Counts the lines whose name, the text before the first '=', matches the key without
            // regard to case.
            named += CompareTextNoCase(line.substr(0, line.find('=')), c.key) == 0 ? 1 : 0;
        }
        EXPECT_EQ(named, c.lines);
    }
}

// A hostile server's header with 100 000 distinct field names, some repeated and some in
// other letter case: every field keeps its last value, each name once.
TEST(MessageTest, ManyDistinctFieldNames) {
    constexpr int kNames = 100000;
    Lines header{"From: a@example.com"};
    std::map<std::string, std::string> expected;
    for (int i = 0; i < kNames; ++i) {
        const std::string n = std::to_string(i);
        // Every thousandth name is written in upper case, to check that the match ignores case.
        header.push_back((i % 1000 == 0 ? "X-N" : "x-n") + n + ": v" + n);
        expected["x-n" + n] = "v" + n;
        // For each i ending in 9, the name i/2 is written again. i/2 is below i, so that name
        // already exists and the new value must replace it: at i = 19, x-n9 becomes "r19".
        if (i % 10 == 9) {
            const std::string back = std::to_string(i / 2);
            header.push_back("X-N" + back + ": r" + n);
            expected["x-n" + back] = "r" + n;
        }
    }
    const MessageHeader m = Load(header);
    EXPECT_EQ(m.Value("from-address"), "a@example.com");
    std::map<std::string, std::string> got;
    for (const auto& line : m.Values().lines()) {
        if (!line.starts_with("x-n"))
            continue;
        const size_t eq = line.find('=');
        // emplace fails for a name seen twice, so this proves each name is stored only once.
        ASSERT_TRUE(got.emplace(line.substr(0, eq), line.substr(eq + 1)).second) << line;
    }
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    const Lines& lines = m.Values().lines();
    // The whole list, including the derived keys, must stay sorted without regard to case after
    // all these replacements.
    for (size_t i = 1; i < lines.size(); ++i) {
        ASSERT_LE(CompareTextNoCase(lines[i - 1], lines[i]), 0)
            << lines[i - 1] << " / " << lines[i];
    }
}

TEST(MessageTest, ValuesAreSortedCaseInsensitively) {
    const MessageHeader m = Load({"Zeta: 1", "alpha: 2", "From: Me <me@example.com>", "Beta: 3"});
    const Lines& lines = m.Values().lines();
    ASSERT_FALSE(lines.empty());
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_LE(CompareTextNoCase(lines[i - 1], lines[i]), 0) << lines[i - 1] << " / " << lines[i];
    }
    // "alpha" sorts first despite its lower case, and "zeta" last, with the from-* keys between
    // them.
    EXPECT_EQ(lines.front(), "alpha=2");
    EXPECT_EQ(lines.back(), "zeta=1");
}

TEST(MessageTest, LoadFromFile) {
    MessageHeader m;
    // The fixture is a KOI8-R message, so the expected subject is in windows-1251 after
    // conversion.
    m.LoadFromFile(Fixture("koi8_plain.eml"));
    EXPECT_EQ(m.Value("original-subject"), "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0");
    EXPECT_EQ(m.Value("from-name"), "Ivan Petrov");
    EXPECT_EQ(m.Value("received-for"), "user@example.org");
    EXPECT_EQ(m.Value("received-from-ip"), "192.0.2.7");
    EXPECT_EQ(m.Value("x-mailer"), "Microsoft Outlook Express 6.00.2900.2180");
    EXPECT_FALSE(m.Has("x-not-a-header"));
    EXPECT_EQ(m.Header().size(), 9u);  // 8 fields and the parameter line

    m.LoadFromFile(Fixture("leading_blank_lines.eml"));
    EXPECT_EQ(m.Value("from-address"), "someone@example.com");
    EXPECT_EQ(m.Value("original-subject"), "\xCF\xF0\xE8\xE2\xE5\xF2");

    // Loading a missing file replaces the previous message with an empty one, rather than keeping
    // the old one.
    m.LoadFromFile(Fixture("no_such_file.eml"));
    EXPECT_TRUE(m.Header().empty());
    EXPECT_TRUE(m.Values().empty());

    // No path: nothing to read either.
    m.LoadFromValue({"From: x@y.example"});
    // An empty path also clears what the previous LoadFromValue loaded.
    m.LoadFromFile({});
    EXPECT_TRUE(m.Header().empty());
    EXPECT_TRUE(m.Values().empty());
}

TEST(NameValueListTest, LookupSetAppend) {
    NameValueList v;
    v.Append("Key", "one");
    v.Append("key", "two");
    v.Append("empty", "");
    // Names match without regard to case, and Value returns the first matching line.
    EXPECT_EQ(v.Value("KEY"), "one");
    EXPECT_TRUE(v.Has("empty"));
    EXPECT_EQ(v.Value("empty"), "");
    EXPECT_FALSE(v.Has("absent"));
    // An absent key reads as an empty string, just like a present empty one; only Has tells them
    // apart.
    EXPECT_EQ(v.Value("absent"), "");
    // A whole "name=value" line is not a name.
    EXPECT_FALSE(v.Has("key=one"));

    v.Set("key", "three");  // the first line
    EXPECT_EQ(v.lines(), (Lines{"key=three", "key=two", "empty="}));
    v.Set("key", "");  // removes the first line only
    EXPECT_EQ(v.Value("key"), "two");
    // A value holding '=' is stored whole, because only the first '=' splits a line.
    v.Set("new", "a=b");
    EXPECT_EQ(v.Value("new"), "a=b");
    // An empty Set on a missing key changes nothing: three lines remain (key=two, empty= and
    // new=a=b).
    v.Set("missing", "");
    EXPECT_EQ(v.size(), 3u);

    NameValueList moved = std::move(v);
    EXPECT_EQ(moved.Value("new"), "a=b");
    // The moved-from list is empty but usable, as the Append after it shows.
    EXPECT_TRUE(v.empty());
    EXPECT_EQ(v.TextSize(), 0u);
    v.Append("again", "1");
    EXPECT_EQ(v.lines(), Lines{"again=1"});
}

TEST(NameValueListTest, LinesHoldingGivesUpPastItsLimit) {
    NameValueList v;
    v.Append("a", "x?y");
    v.Append("b", "none");
    v.Append("c", "??");  // one line, two places
    std::vector<size_t> lines;
    ASSERT_TRUE(v.LinesHolding('?', 3, lines));
    EXPECT_EQ(lines, (std::vector<size_t>{0, 2}));
    v.Set("b", "?");
    v.Set("a", "replaced by a longer value");  // its "?" is left in text no line holds
    // The limit of 4 leaves room for the three live places and the one left behind by the replaced
    // value; the result lists only live lines.
    ASSERT_TRUE(v.LinesHolding('?', 4, lines));
    EXPECT_EQ(lines, (std::vector<size_t>{1, 2}));
    for (int i = 0; i < 20; ++i) v.Append("d", "?");
    // Twenty more places go past a limit of 16, so the call reports failure instead of giving a
    // partial list.
    EXPECT_FALSE(v.LinesHolding('?', 16, lines));
}

// The lines share one buffer: edits that overwrite in place, move a line to the end of the
// buffer, repack it, or take their value from the list itself must leave every line as a
// plain list of strings would have it.
TEST(NameValueListTest, EditsMatchPlainLines) {
    struct Plain {
        Lines lines;
        // A line matches only when its first '=' falls right at the key's length, so "x=y" never
        // names a line.
        int Index(std::string_view key) const {
            for (size_t i = 0; i < lines.size(); ++i) {
                const size_t eq = lines[i].find('=');
                if (eq != std::string::npos && eq == key.size() &&
                    CompareTextNoCase(std::string_view(lines[i]).substr(0, eq), key) == 0)
                    return static_cast<int>(i);
            }
            return -1;
        }
        void Set(std::string_view key, std::string_view value) {
            const int i = Index(key);
            if (value.empty()) {
                if (i >= 0) lines.erase(lines.begin() + i);
            } else if (i >= 0) {
                lines[i] = std::string(key) + "=" + std::string(value);
            } else {
                lines.push_back(std::string(key) + "=" + std::string(value));
            }
        }
    };
    // Names of one length and first letter, Cyrillic ones differing in case only, one of 300
    // bytes (past what a lookup's length byte holds) and one holding "=" (which names none).
    const std::vector<std::string> keys = {"a", "B", "ccc", "A", "b", "cdc", "Ccc",
                                           "\xC0\xE1", "\xE0\xC1", std::string(300, 'n'),
                                           std::string(299, 'n') + "N", "x=y"};
    // A fixed seed makes all 40 runs of 200 random edits the same on every run.
    std::mt19937 rng(7);
    for (int run = 0; run < 40; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        NameValueList v;
        Plain p;
        for (int step = 0; step < 200; ++step) {
            const std::string key = keys[rng() % keys.size()];
            // Short, long (past the repacking threshold together) and empty values.
            std::string value(rng() % 4 == 0 ? 0 : (rng() % 5 == 0 ? 3000 + rng() % 100 : rng() % 12),
                              static_cast<char>('a' + rng() % 26));
            // A newline is sometimes put into the value, so that AnyLineBreak and the re-split by
            // SetText are exercised.
            if (!value.empty() && rng() % 7 == 0) value[rng() % value.size()] = '\n';
            switch (rng() % 7) {
                case 6: {
                    // Several lines at once, as the header's fields arrive.
                    const std::string other = keys[rng() % keys.size()];
                    const std::pair<std::string_view, std::string_view> pairs[] = {{key, value}, {other, "v"}};
                    v.AppendPairs(pairs);
                    p.lines.push_back(key + "=" + value);
                    p.lines.push_back(other + "=v");
                    break;
                }
                case 0:
                case 1:
                    v.Set(key, value);
                    p.Set(key, value);
                    break;
                case 2:
                    v.Append(key, value);
                    p.lines.push_back(key + "=" + value);
                    break;
                case 3: {
                    // A value taken from the list itself, a part of one of its lines.
                    std::string_view own;
                    // own points into the list's own buffer. The copy is made before Set, because
                    // Set may move or repack that buffer while it reads own.
                    if (v.Find(keys[rng() % keys.size()], own)) {
                        own = own.substr(own.size() / 3);
                        const std::string copy(own);
                        v.Set(key, own);
                        p.Set(key, copy);
                    }
                    break;
                }
                case 4:
                    if (!p.lines.empty()) {
                        const size_t from = rng() % p.lines.size();
                        // to runs from from up to the line count, so the range may be empty, and
                        // the new lines include one with no name.
                        const size_t to = from + rng() % (p.lines.size() - from + 1);
                        const Lines with = {key + "=" + value, "no name"};
                        v.ReplaceLines(from, to, with);
                        p.lines.erase(p.lines.begin() + from, p.lines.begin() + to);
                        p.lines.insert(p.lines.begin() + from, with.begin(), with.end());
                    }
                    break;
                default:
                    if (rng() % 4 == 0) {
                        v.Sort();
                        // stable_sort keeps equal lines in their order, so Sort must be stable too
                        // for the lists to match.
                        std::stable_sort(p.lines.begin(), p.lines.end(), [](const auto& a, const auto& b) {
                            return CompareTextNoCase(a, b) < 0;
                        });
                    } else {
                        // Round-tripping the text through SetText re-splits at any newline put
                        // into a value, as SplitLines does for the plain list.
                        v.SetText(v.Text());
                        p.lines = SplitLines(JoinLinesCrLf(p.lines));
                    }
            }
            ASSERT_EQ(v.lines(), p.lines) << "step " << step;
            size_t bytes = 0;
            for (const auto& l : p.lines) bytes += l.size();
            // TextSize is the sum of the line lengths, with no separators counted.
            ASSERT_EQ(v.TextSize(), bytes);
            bool broken = false;
            for (const auto& l : p.lines) broken = broken || l.find_first_of("\r\n") != std::string::npos;
            ASSERT_EQ(v.AnyLineBreak(), broken);
            // Every key is looked up after each step, including the 300-byte one and "x=y", which
            // must never be found.
            for (const auto& k : keys) ASSERT_EQ(v.IndexOfName(k), p.Index(k)) << k;
            std::vector<size_t> holding, expected;
            for (size_t i = 0; i < p.lines.size(); ++i) {
                if (p.lines[i].find('q') != std::string::npos) expected.push_back(i);
            }
            // Long values of "q" go past the limit; then the caller looks line by line.
            if (v.LinesHolding('q', 1000, holding)) ASSERT_EQ(holding, expected);
        }
    }
}

}  // namespace
}  // namespace obx
