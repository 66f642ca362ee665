/*
 * Tests handling of the messages the proxy stopped, kept per account in DATA. Each account has a
 * ".del" list of id=stop time, a tab, and size, plus a ".hdr" header file per id, a ".uidl" list
 * of accepted ids and a ".todel" list of ids to delete. The size and stop-time texts are checked
 * first, then account and row listing. Next come AcceptStopped and DeleteStopped, which take ids
 * out of ".del", add them to ".uidl" or ".todel" and remove their headers, all under an
 * AccountLock that a running session also takes. Failure cases check that an unreadable or
 * unwritable state file throws and leaves the files and headers as they were. The reason finder,
 * its values and the change signature come last.
 */
#include "review/stopped_messages.h"

#include <csignal>
#include <future>
#include <thread>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "analysis/message_header.h"
#include "check/message_model.h"
#include "platform/locale.h"
#include "platform/ole_date.h"
#include "review/review_texts.h"
#include "support/comma_locale.h"
#include "support/temp_env.h"

namespace obx {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// Sets the process-wide locale for one scope and restores the saved one on destruction, so one
// case's separator and formats don't leak into the next.
struct LocaleScope {
    explicit LocaleScope(const Locale& l) : saved(CurrentLocale()) { SetCurrentLocale(l); }
    ~LocaleScope() { SetCurrentLocale(saved); }
    Locale saved;
};

// Sizes up to 1024 stay in bytes. Above that they are divided and cut, not rounded, to tenths:
// 1500/1024 = 1.46 gives "1.4Kb", and 1025 gives 1.0, shown as "1Kb". 1048576 is still "1024Kb",
// and one byte more switches to Mb. A value past 32 bits, such as 5368709120, gives "5120Mb". Text
// that is not a plain non-negative number is kept as written.
TEST(StoppedTexts, SizeTextsCutToTenthsWithTheLocalesSeparator) {
    const struct {
        const char* field;
        char sep;
        const char* shown;
    } cases[] = {
        {"900", '.', "900"},        {"1024", '.', "1024"},   {"1025", '.', "1Kb"},
        {"1500", '.', "1.4Kb"},     {"1500", ',', "1,4Kb"},  {"2048", '.', "2Kb"},
        {"1048576", '.', "1024Kb"}, {"1048577", '.', "1Mb"}, {"1500000", '.', "1.4Mb"},
        {"1500000", ',', "1,4Mb"},  {"12k", '.', "12k"},     {"", '.', ""},
        {" 2048", '.', " 2048"},    {"-5000", '.', "-5000"}, {"5368709120", '.', "5120Mb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.sep);
        EXPECT_EQ(SizeText(c.field, c.sep), c.shown);
    }
    // The C library's numeric locale has no say (as under a desktop in Russian).
    test::CommaNumericScope comma;
    // Without such a locale on the machine, the second pass cannot run.
    if (!comma.active())
        GTEST_SKIP() << "no comma locale";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.sep + " under a comma LC_NUMERIC");
        EXPECT_EQ(SizeText(c.field, c.sep), c.shown);
    }
}

// The stop time is a day number whose fraction is the time of day: .5 is noon, .25 is six in the
// morning and .75 is six in the evening. Date and time follow the current locale's patterns, and
// text that is not a number is shown as given.
TEST(StoppedTexts, ReceivedIsTheStopTimeAsLocalDateAndTime) {
    const struct {
        Locale locale;
        const char* stopTime;
        const char* shown;
    } cases[] = {
        {Locale{'.', "dd.MM.yyyy", "HH:mm:ss"}, "38791.5", "15.03.2006 12:00:00"},
        {Locale{',', "dd.MM.yyyy", "HH:mm:ss"}, "38791,5", "15.03.2006 12:00:00"},
        // A file written under the other separator still reads.
        {Locale{',', "dd.MM.yyyy", "HH:mm:ss"}, "38791.75", "15.03.2006 18:00:00"},
        {Locale{'.', "M/d/yyyy", "h:mm:ss AP"}, "38791.5", "3/15/2006 12:00:00 PM"},
        {Locale{'.', "dd.MM.yyyy", "HH:mm:ss"}, "soon", "soon"},
        {Locale{'.', "dd.MM.yyyy", "HH:mm:ss"}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stopTime);
        LocaleScope scope(c.locale);
        EXPECT_EQ(ReceivedText(c.stopTime), c.shown);
    }
}

// Each test works in a temporary DATA folder for host pop.test and login me@home, under a '.'
// locale with day-first dates.
class StoppedFiles : public ::testing::Test {
protected:
    fs::path Data() const { return env.root() / "DATA"; }
    AccountFiles Files() const { return AccountFiles(Data(), "pop.test", "me@home"); }
    // Writes the header file that rows and actions look up for the id.
    void Hdr(const std::string& id, const std::string& header) {
        WriteFile(Files().Hdr(id), header);
    }
    test::TempEnv env;
    LocaleScope locale{Locale{'.', "dd.MM.yyyy", "HH:mm:ss"}};
};

// Accounts come from .del file names with the extension dropped, counting only non-empty files.
// Other extensions and a nameless ".del" are ignored, and a missing folder gives none.
TEST_F(StoppedFiles, AccountsAreTheNonEmptyDelFiles) {
    WriteFile(Data() / "pop.test.me@home.del", "a=1\t1\r\n");
    WriteFile(Data() / "mail.test.bob.del", "b=1\t1\r\n");
    WriteFile(Data() / "empty.test.eve.del", "");
    WriteFile(Data() / "pop.test.me@home.uidl", "x\r\n");
    WriteFile(Data() / ".del", "c=1\t1\r\n");
    EXPECT_EQ(GetAccList(Data()), (std::vector<std::string>{"mail.test.bob", "pop.test.me@home"}));
    EXPECT_TRUE(GetAccList(env.root() / "missing").empty());
}

TEST_F(StoppedFiles, RowsInFileOrderWithHeaderTextsSizesAndTimes) {
    const AccountFiles files = AccountFiles::FromKey(Data(), "pop.test.me@home");
    // FromKey, given the file-name key, rebuilds the same paths that host and login give.
    ASSERT_EQ(files.Del(), Files().Del());
    WriteFile(files.Del(),
              "abc=38791.5\t900\r\n"
              "m:2=38791.25\t1500\r\n"
              "odd\r\n");
    Hdr("abc", "From: Sender <Sender@Example.COM>\r\nSubject: Buy now\r\n");
    // The ".hdr" name of an id with a ":" and a login with an "@" has "-" for both.
    EXPECT_EQ(files.Hdr("m:2").filename(), "pop.test.me-home.m-2.hdr");

    // Rows follow the .del line order. The third line, "odd", has no "=", yet it still gives a row
    // whose id is the whole line and whose size is empty.
    const auto rows = GetMessList(files, '.');
    ASSERT_EQ(rows.size(), 3u);
    // The sender is the bare address from the header, lowered.
    EXPECT_EQ(rows[0].from, "sender@example.com");
    EXPECT_EQ(rows[0].subject, "Buy now");
    EXPECT_EQ(rows[0].received, "15.03.2006 12:00:00");
    EXPECT_EQ(rows[0].size, "900");
    EXPECT_EQ(rows[0].id, "abc");
    EXPECT_EQ(rows[0].header, files.Hdr("abc"));
    // No header file: empty sender and subject.
    EXPECT_EQ(rows[1].id, "m:2");
    EXPECT_EQ(rows[1].from, "");
    EXPECT_EQ(rows[1].size, "1.4Kb");
    // .25 of a day is 06:00, traced as in the texts test above.
    EXPECT_EQ(rows[1].received, "15.03.2006 06:00:00");
    EXPECT_EQ(rows[2].id, "odd");
    EXPECT_EQ(rows[2].size, "");

    EXPECT_TRUE(GetMessList(AccountFiles::FromKey(Data(), "none.x"), '.').empty());
}

// Each case starts from .del lines abc, ABC and keep, which differ only in letter case, so the
// matching rule shows. An exact name wins. A name differing only in case is taken when exactly one
// line matches it that way. "aBc" matches both abc and ABC, so .del is unchanged, but the id is
// still added to .uidl as written.
TEST_F(StoppedFiles, AcceptAndDeleteChangeTheStateFilesByteExactly) {
    const struct {
        const char* name;
        bool accept;
        std::vector<std::string> ids;
        const char* del;
        const char* uidl;
        const char* todel;
    } cases[] = {
        // Accept takes the line of exactly that name, as Delete does.
        {"accept", true, {"ABC"}, "abc=1\t1\r\nkeep=3\t3\r\n", "old\r\nABC\r\n", nullptr},
        // Delete finds its line by the same rule.
        {"delete", false, {"ABC"}, "abc=1\t1\r\nkeep=3\t3\r\n", nullptr, "gone\r\nABC\r\n"},
        {"delete folded", false, {"KEEP"}, "abc=1\t1\r\nABC=2\t2\r\n", nullptr, "gone\r\nKEEP\r\n"},
        {"accept two", true, {"keep", "abc"}, "ABC=2\t2\r\n", "old\r\nkeep\r\nabc\r\n", nullptr},
        // A name that differs in letter case only is taken when no other line could be meant.
        {"accept folded", true, {"KEEP"}, "abc=1\t1\r\nABC=2\t2\r\n", "old\r\nKEEP\r\n", nullptr},
        {"accept ambiguous",
         true,
         {"aBc"},
         "abc=1\t1\r\nABC=2\t2\r\nkeep=3\t3\r\n",
         "old\r\naBc\r\n",
         nullptr},
        // Nothing checked: both files written unchanged.
        {"accept none", true, {}, "abc=1\t1\r\nABC=2\t2\r\nkeep=3\t3\r\n", "old\r\n", nullptr},
        {"delete none", false, {}, "abc=1\t1\r\nABC=2\t2\r\nkeep=3\t3\r\n", nullptr, "gone\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AccountFiles files = Files();
        WriteFile(files.Del(), "abc=1\t1\r\nABC=2\t2\r\nkeep=3\t3\r\n");
        WriteFile(files.Uidl(), "old\r\n");
        WriteFile(files.Todel(), "gone\r\n");
        // Headers exist for all three names, so the check below can see which ones were removed.
        for (const char* id : {"abc", "ABC", "keep"}) Hdr(id, "From: x@y.test\r\n");

        // The actions require a held lock on the account.
        auto lock = AccountLock::TryLock(files);
        ASSERT_TRUE(lock);
        if (c.accept)
            AcceptStopped(files, *lock, c.ids);
        else
            DeleteStopped(files, *lock, c.ids);

        EXPECT_EQ(ReadFile(files.Del()), c.del);
        EXPECT_EQ(ReadFile(files.Uidl()), c.uidl ? c.uidl : "old\r\n");
        EXPECT_EQ(ReadFile(files.Todel()), c.todel ? c.todel : "gone\r\n");
        for (const char* id : {"abc", "ABC", "keep"}) {
            const bool chosen = std::find(c.ids.begin(), c.ids.end(), id) != c.ids.end();
            // A header is removed only for an id given exactly as named. A case-folded match such
            // as "KEEP" removes keep's .del line but leaves keep's header.
            EXPECT_EQ(fs::exists(files.Hdr(id)), !chosen) << id;
        }
    }
}

// A missing .uidl counts as empty, so the accepted id becomes its only line. A missing .del is
// read as empty and written back as an empty file.
TEST_F(StoppedFiles, MissingFilesAreEmptyListsAndAreCreated) {
    const AccountFiles files = Files();
    fs::create_directories(Data());
    auto lock = AccountLock::TryLock(files);
    ASSERT_TRUE(lock);
    AcceptStopped(files, *lock, {"x"});  // no header to delete: no error
    EXPECT_EQ(ReadFile(files.Uidl()), "x\r\n");
    EXPECT_TRUE(fs::exists(files.Del()));
    EXPECT_EQ(ReadFile(files.Del()), "");
}

// Each case swaps one state file for a symlink to a directory. The path exists but cannot be read
// as a file, even by root. The action must throw an error naming that path, and nothing else may
// change.
TEST_F(StoppedFiles, AStateFileThatCannotBeReadStopsTheActionAndNothingIsWritten) {
    const struct {
        const char* name;
        bool accept;
        fs::path (AccountFiles::*unreadable)() const;
    } cases[] = {
        {"accept, .del", true, &AccountFiles::Del},
        {"accept, .uidl", true, &AccountFiles::Uidl},
        {"delete, .del", false, &AccountFiles::Del},
        {"delete, .todel", false, &AccountFiles::Todel},
    };
    const std::string del = "abc=1\t1\r\nkeep=3\t3\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AccountFiles files = Files();
        fs::remove_all(Data());
        WriteFile(files.Del(), del);
        WriteFile(files.Uidl(), "old\r\n");
        WriteFile(files.Todel(), "gone\r\n");
        Hdr("abc", "From: x@y.test\r\n");
        // There, but not readable as a file (mode bits do not stop root).
        const fs::path broken = (files.*c.unreadable)();
        fs::remove(broken);
        fs::create_directories(env.root() / "elsewhere");
        fs::create_directory_symlink(env.root() / "elsewhere", broken);

        auto lock = AccountLock::TryLock(files);
        ASSERT_TRUE(lock);
        try {
            if (c.accept)
                AcceptStopped(files, *lock, {"abc"});
            else
                DeleteStopped(files, *lock, {"abc"});
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(broken.string()), std::string::npos) << e.what();
        }
        // The broken path is left as it was, every other state file keeps its bytes, and the
        // header still exists.
        EXPECT_TRUE(fs::is_symlink(broken));
        if (broken != files.Del()) {
            EXPECT_EQ(ReadFile(files.Del()), del);
        }
        if (broken != files.Uidl()) {
            EXPECT_EQ(ReadFile(files.Uidl()), "old\r\n");
        }
        if (broken != files.Todel()) {
            EXPECT_EQ(ReadFile(files.Todel()), "gone\r\n");
        }
        EXPECT_TRUE(fs::exists(files.Hdr("abc")));
    }
}

// Files written from here on fail past `bytes` (a full disk), for one scope.
class FileSizeLimit {
public:
    // SIGXFSZ is ignored, so exceeding the limit makes a write fail with an error instead of
    // ending the process. The old handler and limit are saved for the destructor.
    explicit FileSizeLimit(rlim_t bytes) {
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit limit = old_;
        // Only the soft limit changes, so the hard limit stays where the destructor can raise the
        // soft one back.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

// With a 4-byte limit no state file can be rewritten: "abc=1\t1\r\n" alone is 9 bytes, and a new
// .todel line "abc\r\n" is 5. Both actions must throw while .del, .uidl and the header stay as
// they were.
TEST_F(StoppedFiles, HeadersStayWhenTheStateFilesCannotBeWritten) {
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "accept" : "delete");
        const AccountFiles files = Files();
        WriteFile(files.Del(), "abc=1\t1\r\n");
        WriteFile(files.Uidl(), "old\r\n");
        // No .todel, so Delete would have to create one.
        fs::remove(files.Todel());
        Hdr("abc", "From: x@y.test\r\n");
        auto lock = AccountLock::TryLock(files);
        ASSERT_TRUE(lock);
        {
            // The limit ends with this block, so the checks and the next iteration's setup can
            // write freely.
            FileSizeLimit full(4);
            if (accept)
                EXPECT_THROW(AcceptStopped(files, *lock, {"abc"}), std::runtime_error);
            else
                EXPECT_THROW(DeleteStopped(files, *lock, {"abc"}), std::runtime_error);
        }
        EXPECT_EQ(ReadFile(files.Del()), "abc=1\t1\r\n");
        EXPECT_EQ(ReadFile(files.Uidl()), "old\r\n");
        EXPECT_TRUE(fs::exists(files.Hdr("abc")));
    }
}

// A thread holds the account's lock as a login would until told to let go. Meanwhile TryLock on
// the same account, reached from its file-name key, must fail, and it must succeed once the thread
// has released the lock.
TEST_F(StoppedFiles, TheWindowOnlyTriesTheLockASessionHolds) {
    const AccountFiles files = Files();
    // locked makes sure the lock is held before TryLock runs; done keeps the thread holding it
    // until that check is made.
    std::promise<void> locked, done;
    std::thread session([&] {
        AccountLock held(files);  // a login of the account
        locked.set_value();
        done.get_future().wait();
    });
    locked.get_future().wait();
    // The same account by its file name, as the window knows it.
    EXPECT_FALSE(AccountLock::TryLock(AccountFiles::FromKey(Data(), "pop.test.me@home")));
    done.set_value();
    session.join();
    EXPECT_TRUE(AccountLock::TryLock(AccountFiles::FromKey(Data(), "pop.test.me@home")));
}

// The signature follows the content of the .del files and not other files in the folder, such as a
// .uidl.
TEST_F(StoppedFiles, TheSignatureChangesWhenTheProxyStopsMail) {
    const std::string empty = StoppedSignature(Data());
    WriteFile(Files().Del(), "a=1\t1\r\n");
    const std::string one = StoppedSignature(Data());
    EXPECT_NE(one, empty);
    WriteFile(Data() / "pop.test.me@home.uidl", "other\r\n");
    EXPECT_EQ(StoppedSignature(Data()), one);
    WriteFile(Files().Del(), "a=1\t1\r\nb=1\t1\r\n");
    EXPECT_NE(StoppedSignature(Data()), one);
}

// Adds an empty ListStore, matchers reading from OBX, and the fixed moment against which
// black-list entries expire.
class StoppedReason : public StoppedFiles {
protected:
    // The default level 2 equals the level field in the test's rule lines, and 1 is below it.
    StoppedDetail Select(const std::string& id, int level = 2) {
        return SelectStopped(Files().Hdr(id), level, m, now);
    }
    ListStore lists;
    MatchLists m{lists, env.root() / "OBX", RuleLanguage()};
    OleDate now = EncodeDateTime(2024, 3, 20, 15, 30, 0);
};

// R12 matches the subject "cheap pills" even though its text has no blank, while R9 does not
// match. The black entry stamped ten days before now counts, and the one stamped about two months
// before has expired.
TEST_F(StoppedReason, RuleThenBlackListThenNotFound) {
    fs::create_directories(env.root() / "OBX");
    Hdr("m1", "From: Spammer <spam@bad.test>\r\nSubject: cheap pills\r\n");
    const Lines rules{"R9=([subject] eq \"nothing\")\t2\t0000-00-00",
                      "R12=([subject] eq \"cheappills\")\t2\t0000-00-00"};
    lists.Adopt(ListFile::Rules, rules);
    const std::string stamp = FormatGeneral(EncodeDate(2024, 3, 10), '.');
    const std::string old = FormatGeneral(EncodeDate(2024, 1, 10), '.');
    const Lines black{"ADDR: gone@bad.test\t" + old, "ADDR: spam@bad.test\t" + stamp};
    lists.Adopt(ListFile::Black, black);

    EXPECT_EQ(Select("m1").reason, "Rule `R1`");  // the name without its last character
    // At a level below the rule's, and once the rule is gone, the black list tells.
    EXPECT_EQ(Select("m1", 1).reason, "Personal block list");
    // A look changes nothing: the rule stays second, the entry keeps its stamp, the
    // expired one stays, and no list file is written.
    EXPECT_EQ(lists.Copy(ListFile::Rules), rules);
    EXPECT_EQ(lists.Copy(ListFile::Black), black);
    EXPECT_TRUE(fs::is_empty(env.root() / "OBX"));
    lists.Adopt(ListFile::Rules, {});
    EXPECT_EQ(Select("m1").reason, "Personal block list");
    // An expired entry tells nothing, as in the proxy's check.
    lists.Adopt(ListFile::Black, Lines{"ADDR: spam@bad.test\t" + old});
    EXPECT_EQ(Select("m1").reason, "not found");
    lists.Adopt(ListFile::Black, {});
    EXPECT_EQ(Select("m1").reason, "not found");
    EXPECT_TRUE(fs::is_empty(env.root() / "OBX"));

    // A missing header: an empty message, still judged.
    const StoppedDetail missing = Select("none");
    EXPECT_TRUE(missing.values.empty());
    EXPECT_EQ(missing.reason, "not found");
}

// A header file starting with an empty line gives the same values as the model loaded without it.
// Each value is the model's line split at "=" into key and value, in the model's order.
TEST_F(StoppedReason, ValuesInTheModelsOrder) {
    Hdr("m1", "\r\nFrom: a@b.test\r\nSubject: Hello\r\n");
    const StoppedDetail d = Select("m1");
    MessageHeader model;
    model.LoadFromValue({"From: a@b.test", "Subject: Hello"});
    ASSERT_EQ(d.values.size(), model.Values().size());
    for (size_t i = 0; i < d.values.size(); ++i)
        EXPECT_EQ(d.values[i].first + "=" + d.values[i].second, model.Values().lines()[i]);
    const auto has = [&](const std::string& key, const std::string& value) {
        return std::find(d.values.begin(), d.values.end(), std::make_pair(key, value)) !=
               d.values.end();
    };
    EXPECT_TRUE(has("from-address", "a@b.test"));
    EXPECT_TRUE(has("original-subject", "Hello"));
}

// "Привет" in KOI8-R and in windows-1251.
const std::string kKoi8Hello = "\xF0\xD2\xC9\xD7\xC5\xD4";
const std::string kCp1251Hello = "\xCF\xF0\xE8\xE2\xE5\xF2";

// However the charset is cased, quoted or spaced, the subject shown is the converted one.
TEST_F(StoppedReason, Koi8ValuesAreShownConvertedWhateverTheCaseOfTheirCharset) {
    const struct {
        const char* contentType;
    } cases[] = {
        {"text/plain; charset=koi8-r"},  // the model converts these itself
        {"text/plain; charset=KOI8-R"},
        {"text/plain; charset=\"Koi8-R\""},
        {"text/plain;  charset=KOI8-R"},  // two blanks: the model files it under " charset"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contentType);
        Hdr("k", std::string("From: a@b.test\r\nSubject: ") + kKoi8Hello +
                     "\r\nContent-Type: " + c.contentType + "\r\n");
        const StoppedDetail d = Select("k");
        const auto subject = std::find_if(d.values.begin(), d.values.end(), [](const auto& v) {
            return v.first == "original-subject";
        });
        ASSERT_NE(subject, d.values.end());
        EXPECT_EQ(subject->second, kCp1251Hello);
    }
    // The row list, read through .del, shows the converted subject too.
    WriteFile(Files().Del(), "k=38791.5\t10\r\n");
    EXPECT_EQ(GetMessList(Files(), '.').at(0).subject, kCp1251Hello);
}

// Only a charset value of KOI8-R, in any letter case, is lowered, including one on a folded line.
// Other charsets and a Subject that merely contains the text KOI8-R are left alone.
TEST(ReviewTexts, OnlyKoi8CharsetsAreLowered) {
    const Lines header{"Content-Type: text/plain; Charset=\"KOI8-R\"; format=flowed",
                       "\tcharset=KOI8-R", "X-Note: charset=UTF-8", "Subject: KOI8-R"};
    const Lines lowered{"Content-Type: text/plain; Charset=\"koi8-r\"; format=flowed",
                        "\tcharset=koi8-r", "X-Note: charset=UTF-8", "Subject: KOI8-R"};
    EXPECT_EQ(WithKoi8CharsetLowered(header), lowered);
}

}  // namespace
}  // namespace obx
