/*
 * Drives the white-list and black-list editors and their entry, import and group-domain dialogs
 * through Qt test input, then checks the table, the message boxes, the list file and the shared
 * ListStore copy. Inside Run, the editor's runModal hook sends the editor itself to the test body
 * and every other dialog to the Answers queue, which acts on that dialog and returns its result.
 * Message boxes reach RecordingPort, which logs their text and answers Ok, so tests can compare
 * the exact messages. The fixture pins the clock and the locale, so any entry dated today reads
 * 20.03.2024.
 */
#include "lists/ui/list_editors.h"

#include <deque>
#include <mutex>

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include "lists/list_files.h"
#include "lists/ui/list_dialogs.h"
#include "platform/locale.h"
#include "platform/ole_date.h"
#include "platform/qt/text_boundary.h"
#include "platform/window_port.h"
#include "support/temp_env.h"
#include "support/ui/pause_for_shot.h"
#include "support/ui/stranger_text.h"

namespace obx {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;
using test::WriteFile;

// Message boxes answered at once and remembered.
struct RecordingPort final : WindowPort {
    // Registering in the constructor and clearing in the destructor tie the port to the fixture's
    // lifetime, so every box raised during a test lands in boxes.
    RecordingPort() { SetWindowPort(this); }
    ~RecordingPort() override { SetWindowPort(nullptr); }
    void ShowHint(const std::string&) override {}
    void AddServerError(const std::string&) override {}
    bool AppendBox(const PreviewBatch&) override { return false; }
    void AddLogRow(const LogRow&) override {}
    // Each box is answered Ok at once, so no modal wait blocks the test, and its text is kept in
    // order so tests can compare it exactly.
    MsgAnswer MessageBox(const std::string& text, MsgKind, MsgButtons) override {
        boxes.push_back(text);
        return MsgAnswer::Ok;
    }
    std::vector<std::string> boxes;
};

// An address book that is not there.
struct NoBook final : AddressBook {
    // Reporting the book as unavailable is what makes the import dialog warn with kNoBook and
    // close itself.
    bool Available() const override { return false; }
    std::vector<std::string> LoadWABFromFile(const fs::path&) override { return {}; }
    fs::path DefaultBook() const override { return {}; }
};

// The editor's dialogs answered in place: each answer gets the dialog shown, with its
// result cleared, and returns the result the dialog ended with.
struct Answers {
    // Answers are used in the order the dialogs open, so a test fills the queue before the click
    // that opens them.
    std::deque<std::function<void(QDialog&)>> queue;
    int operator()(QDialog& d) {
        // A dialog that opens with no answer left is cancelled, so an unexpected dialog cannot
        // hang the test.
        if (queue.empty())
            return QDialog::Rejected;
        auto answer = std::move(queue.front());
        queue.pop_front();
        // The result is reset before the answer runs. An answer that never confirms, or whose
        // confirm the dialog refuses, therefore reads as Rejected, even when the same dialog
        // object was accepted on an earlier run.
        d.setResult(QDialog::Rejected);
        d.show();
        answer(d);
        d.hide();
        return d.result();
    }
};

// A book is read on a worker thread: its addresses come a moment later.
void WaitForBook(const AddressBookImportDialog& d) {
    // Waits up to ten seconds for the worker thread; a timeout fails the expectation, but the test
    // goes on.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !d.Loading(); }, 10000));
}

// Picks the entry kind by combo index, replaces the value and confirms. In these tests index 0
// yields an ADDR line and index 1 a HOST line. The dialog may refuse the value and stay open, so
// one answer can call Type again.
void Type(QDialog& d, int kind, const char* keys) {
    auto& entry = static_cast<EntryDialog&>(d);
    entry.TypeBox()->setCurrentIndex(kind);
    entry.ValueBox()->clear();
    QTest::keyClicks(entry.ValueBox(), QString::fromLatin1(keys));
    QTest::mouseClick(entry.ConfirmButton(), Qt::LeftButton);
}

class ListEditors : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(Obx());
        // A fixed clock and a dd.MM.yyyy locale make the today-stamps predictable: any entry dated
        // now shows 20.03.2024.
        Clock::SetForTest(EncodeDateTime(2024, 3, 20, 15, 30, 0));
        SetCurrentLocale(Locale{'.', "dd.MM.yyyy", "HH:mm:ss"});
    }
    void TearDown() override {
        // Clock and locale are process-wide, so they are put back for the tests that follow.
        Clock::Reset();
        SetCurrentLocale(Locale{});
    }
    fs::path Obx() const { return temp.root() / "OBX"; }
    // The folder is passed as a getter, so the editor asks for it when it needs it. lists is the
    // store whose copy the tests compare with the file.
    ListEditorEnv Env() {
        return ListEditorEnv{[this] { return Obx(); }, &lists};
    }
    // Column 1 holds the value. The black list's date sits in column 2, read with column = 2.
    QStringList Values(const ListEditor& w, int column = 1) {
        QStringList out;
        for (int r = 0; r < w.Table()->rowCount(); ++r) out << w.Table()->item(r, column)->text();
        return out;
    }
    // Runs the editor: body acts on it; dialogs it opens take the answers queued.
    bool Run(ListEditor& w, const std::function<void()>& body) {
        // body is copied into the hook because the hook stays set on the editor after Run returns.
        // The editor's own modal run gets the same reset, show and hide treatment that Answers
        // gives the other dialogs.
        w.runModal = [&, body](QDialog& d) {
            if (&d != &w)
                return answers(d);
            d.setResult(QDialog::Rejected);
            d.show();
            body();
            d.hide();
            return d.result();
        };
        // Execute gives true when the editor was closed with OK and false on Cancel or when the
        // editor fails to open.
        return w.Execute();
    }
    void Click(ListEditor& w, const char* button) {
        QTest::mouseClick(w.ButtonNamed(button), Qt::LeftButton);
    }

    test::TempEnv temp;
    ListStore lists;
    RecordingPort port;
    Answers answers;
    // The vCard reader the white-list editors import from; NoBook takes its place where a missing
    // book is tested.
    VCardAddressBook book;
};

TEST_F(ListEditors, WhiteListAddRefusesInvalidAndDuplicateValues) {
    WriteFile(Obx() / "whitelist.dat", "ADDR: pal@ok.test\r\nHOST: friends.test\r\n");
    WhiteListEditor w(Env(), book);
    QString title;
    QObject::connect(&w, &ListEditor::appTitle, [&](const QString& t) { title = t; });
    // While the editor is open it sends appTitle with the list's name, and after closing it sends
    // back the bare name, which is checked after Run.
    const bool ok = Run(w, [&] {
        EXPECT_EQ(title, "OBX WhiteList");
        EXPECT_EQ(w.windowTitle(), "Your personal white list");
        EXPECT_EQ(Values(w), (QStringList{"pal@ok.test", "friends.test"}));
        answers.queue = {
            // Typed letters come out in lower case; a domain is tested as user@ and it.
            [&](QDialog& d) {
                EXPECT_EQ(d.windowTitle(), "Add to personal while list");
                Type(d, 1, "Example.COM");
                EXPECT_EQ(static_cast<EntryDialog&>(d).ValueBox()->text(), "example.com");
                d.show();  // accepted: shown once more for a look
                test::PauseForShot();
            },
            // A value present as a domain, added as an address: invalid and a duplicate;
            // then corrected in the same dialog.
            [&](QDialog& d) {
                Type(d, 0, "friends.test");
                EXPECT_EQ(d.result(), QDialog::Rejected);
                // b.cd is refused as a domain too, which gives the third box. The result stays
                // Rejected, so the dialog stays open for the next Type.
                Type(d, 1, "b.cd");
                EXPECT_EQ(d.result(), QDialog::Rejected);
                Type(d, 0, "new@ok.test");
            },
        };
        Click(w, "Add");
        Click(w, "Add");
        EXPECT_EQ(port.boxes,
                  (std::vector<std::string>{"Your enter invalid value",
                                            "Component allready present in your white list",
                                            "Your enter invalid value"}));
        // New values are appended in the order they were added, not sorted.
        EXPECT_EQ(Values(w),
                  (QStringList{"pal@ok.test", "friends.test", "example.com", "new@ok.test"}));
        Click(w, "OK");
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(title, "OBX");
    const Lines expected{"ADDR: pal@ok.test", "HOST: friends.test", "HOST: example.com",
                         "ADDR: new@ok.test"};
    // Each entry is written with the ADDR or HOST prefix chosen by its kind index, one line each,
    // ending in CRLF.
    EXPECT_EQ(ReadFile(Obx() / "whitelist.dat"), JoinLinesCrLf(expected));
    EXPECT_EQ(lists.Copy(ListFile::White), expected);  // the proxy's copy with it
}

TEST_F(ListEditors, WhiteListEditDeleteAndCancel) {
    WriteFile(Obx() / "whitelist.dat", "ADDR: a@x.test\r\nADDR: b@x.test\r\nADDR: c@x.test\r\n");
    WhiteListEditor w(Env(), book);
    const bool ok = Run(w, [&] {
        // Edit and Delete start disabled because no row is selected.
        EXPECT_FALSE(w.ButtonNamed("Edit")->isEnabled());
        EXPECT_FALSE(w.ButtonNamed("Delete")->isEnabled());
        w.Table()->selectRow(1);
        EXPECT_TRUE(w.ButtonNamed("Edit")->isEnabled());
        // Editing into a value another row has is accepted.
        answers.queue = {[&](QDialog& d) {
            EXPECT_EQ(static_cast<EntryDialog&>(d).ValueBox()->text(), "b@x.test");
            Type(d, 0, "a@x.test");
        }};
        Click(w, "Edit");
        EXPECT_EQ(Values(w), (QStringList{"a@x.test", "a@x.test", "c@x.test"}));
        // Delete removes selected row 1 and leaves nothing selected, so Delete turns off again.
        Click(w, "Delete");
        EXPECT_EQ(Values(w), (QStringList{"a@x.test", "c@x.test"}));
        EXPECT_FALSE(w.ButtonNamed("Delete")->isEnabled());
        Click(w, "Cancel");
    });
    // Cancel drops every table change: the file keeps its three original lines and no message was
    // shown.
    EXPECT_FALSE(ok);
    EXPECT_EQ(ReadFile(Obx() / "whitelist.dat"),
              "ADDR: a@x.test\r\nADDR: b@x.test\r\nADDR: c@x.test\r\n");
    EXPECT_TRUE(port.boxes.empty());
}

TEST_F(ListEditors, FindAndFindNext) {
    WriteFile(Obx() / "whitelist.dat",
              "ADDR: a@x.test\r\nADDR: mail@y.test\r\nHOST: Mail.test\r\nADDR: b@mail.test\r\n");
    WhiteListEditor w(Env(), book);
    std::vector<std::string> asked;
    // Each askText call takes the next prepared text: mail for the first Find and zzz for the
    // second.
    std::deque<std::optional<std::string>> texts{"mail", "zzz"};
    w.askText = [&](const std::string& last) {
        asked.push_back(last);
        auto t = texts.front();
        texts.pop_front();
        return t;
    };
    const auto selected = [&] {
        const auto rows = w.Table()->selectionModel()->selectedRows();
        return rows.size() == 1 ? rows.front().row() : -1;
    };
    Run(w, [&] {
        EXPECT_FALSE(w.ButtonNamed("FindNext")->isEnabled());
        Click(w, "Find");
        EXPECT_EQ(selected(), 1);
        EXPECT_TRUE(w.ButtonNamed("FindNext")->isEnabled());
        Click(w, "FindNext");
        EXPECT_EQ(selected(), 3);  // letter case counts: "Mail.test" is passed over
        // No later row matches, so FindNext turns itself off without a message; only a search
        // started by Find reports a miss.
        Click(w, "FindNext");
        EXPECT_FALSE(w.ButtonNamed("FindNext")->isEnabled());
        EXPECT_TRUE(port.boxes.empty());  // no message after a search from a row
        Click(w, "Find");
        EXPECT_EQ(port.boxes, std::vector<std::string>{"Record not found"});
        Click(w, "Cancel");
    });
    EXPECT_EQ(asked, (std::vector<std::string>{"", "mail"}));  // prefilled with the last text
}

TEST_F(ListEditors, ImportOffersTheBooksNewAddressesChecked) {
    WriteFile(Obx() / "whitelist.dat", "ADDR: petr@example.org\r\n");
    WhiteListEditor w(Env(), book);
    // chooseFile stands in for the file picker, so OpenWAB loads a fixed vCard from the test data.
    w.ImportDialog()->chooseFile = [] { return test::TestData() / "vcards" / "book30.vcf"; };
    Run(w, [&] {
        answers.queue = {[&](QDialog& d) {
            auto& tfw = static_cast<AddressBookImportDialog&>(d);
            EXPECT_EQ(d.windowTitle(), "Load items from WAB");
            EXPECT_EQ(tfw.List()->topLevelItemCount(), 0);
            QTest::mouseClick(d.findChild<QPushButton*>("OpenWAB"), Qt::LeftButton);
            WaitForBook(tfw);
            // Present ones (twice in the book) are not offered.
            ASSERT_EQ(tfw.List()->topLevelItemCount(), 1);
            EXPECT_EQ(tfw.List()->topLevelItem(0)->text(1), "petr.work@corp.example.com");
            EXPECT_EQ(tfw.List()->topLevelItem(0)->checkState(0), Qt::Checked);
            // OK adds the checked address to the editor's table.
            QTest::mouseClick(d.findChild<QPushButton*>("OK"), Qt::LeftButton);
        }};
        Click(w, "FromWAB");
        EXPECT_EQ(Values(w), (QStringList{"petr@example.org", "petr.work@corp.example.com"}));
        // A second import offers nothing new; a book that cannot be read leaves the list.
        w.ImportDialog()->chooseFile = [] { return test::TestData() / "vcards" / "book21.vcf"; };
        answers.queue = {[&](QDialog& d) {
            auto& tfw = static_cast<AddressBookImportDialog&>(d);
            QTest::mouseClick(d.findChild<QPushButton*>("OpenWAB"), Qt::LeftButton);
            WaitForBook(tfw);
            EXPECT_EQ(tfw.List()->topLevelItemCount(), 4);
            test::PauseForShot();
            // A missing book leaves the rows already offered in place and raises the single
            // message counted after Run.
            tfw.LoadBook(test::TestData() / "vcards" / "missing.vcf");
            WaitForBook(tfw);
            EXPECT_EQ(tfw.List()->topLevelItemCount(), 4);
            QTest::mouseClick(d.findChild<QPushButton*>("Invert"), Qt::LeftButton);
            tfw.List()->topLevelItem(3)->setCheckState(0, Qt::Checked);
            QTest::mouseClick(d.findChild<QPushButton*>("OK"), Qt::LeftButton);
        }};
        Click(w, "FromWAB");
        Click(w, "OK");
    });
    EXPECT_EQ(port.boxes.size(), 1u);  // the unreadable book
    EXPECT_EQ(
        ReadFile(Obx() / "whitelist.dat"),
        "ADDR: petr@example.org\r\nADDR: petr.work@corp.example.com\r\nADDR: qp@example.net\r\n");
}

TEST_F(ListEditors, ABookIsReadOffTheWindowsThreadAndOnlyAddressesAreOffered) {
    const fs::path file = temp.root() / "book.vcf";
    // The quoted-printable value carries a line break and a second ADDR entry after the address.
    // Together with the bare @ and . values, none of it may become a row.
    WriteFile(file,
              "BEGIN:VCARD\r\nVERSION:2.1\r\n"
              "EMAIL;ENCODING=QUOTED-PRINTABLE:friend@good.test=0D=0AADDR: .\r\n"
              "EMAIL:@\r\nEMAIL:.\r\nEMAIL:ok@good.test\r\nEND:VCARD\r\n");
    // An empty list of present rows means nothing is skipped as already present, so only validity
    // decides what is offered.
    AddressBookImportDialog d(book, []() -> const std::vector<ListEntry>& {
        static const std::vector<ListEntry> rows;
        return rows;
    });
    d.show();
    d.LoadBook(file);
    // The window answers while the book is read; its buttons wait for it.
    if (d.Loading()) {
        EXPECT_FALSE(d.findChild<QPushButton*>("OpenWAB")->isEnabled());
    }
    WaitForBook(d);
    test::PauseForShot();
    EXPECT_TRUE(d.findChild<QPushButton*>("OpenWAB")->isEnabled());
    ASSERT_EQ(d.List()->topLevelItemCount(), 1);
    EXPECT_EQ(d.List()->topLevelItem(0)->text(1), "ok@good.test");
}

TEST_F(ListEditors, AListFileThatCannotBeReadKeepsTheEditorClosedAndTheProxysCopy) {
    // There, but not readable as a file (mode bits do not stop root).
    fs::create_directories(temp.root() / "elsewhere");
    // A directory symlink at the list's path exists but cannot be read as a file, whatever rights
    // the test user has.
    fs::create_directory_symlink(temp.root() / "elsewhere", Obx() / "blacklist.dat");
    lists.Adopt(ListFile::Black, Lines{"ADDR: kept@x.test\t45000"});
    BlackListEditor w(Env());
    bool shown = false;
    // Run returns false and the body never runs: the editor does not open when its file fails to
    // read.
    EXPECT_FALSE(Run(w, [&] { shown = true; }));
    EXPECT_FALSE(shown);
    ASSERT_EQ(port.boxes.size(), 1u);
    EXPECT_NE(port.boxes[0].find("blacklist.dat"), std::string::npos) << port.boxes[0];
    // ReloadList also reports failure and keeps the store's copy rather than emptying it, and the
    // link itself stays in place.
    EXPECT_FALSE(ReloadList(lists, Obx(), false));
    EXPECT_EQ(lists.Copy(ListFile::Black), Lines{"ADDR: kept@x.test\t45000"});
    EXPECT_TRUE(fs::is_symlink(Obx() / "blacklist.dat"));
}

TEST_F(ListEditors, BlackListOkKeepsWhatAClaimAddedWhileItWasOpen) {
    WriteFile(Obx() / "blacklist.dat",
              "ADDR: a@x.test\t45000\r\nADDR: b@x.test\t45000\r\nADDR: odd@x.test\tsoon\r\n");
    BlackListEditor w(Env());
    Run(w, [&] {
        // A claim adds its sender meanwhile, through the store.
        lists.Change(Obx(), [&](ListStore::Edit& e) {
            e[ListFile::Black] = ReadListFile(Obx(), ListFile::Black);
            e[ListFile::Black].push_back("ADDR: claim@x.test\t45001");
            return true;
        });
        w.Table()->selectRow(0);
        Click(w, "Delete");
        Click(w, "OK");
    });
    const Lines expected{"ADDR: b@x.test\t45000", "ADDR: claim@x.test\t45001",
                         "ADDR: odd@x.test\tsoon"};
    EXPECT_EQ(ReadFile(Obx() / "blacklist.dat"), JoinLinesCrLf(expected));
    EXPECT_EQ(lists.Copy(ListFile::Black), expected);
}

TEST_F(ListEditors, WithoutAnAddressBookTheImportWarnsAndCloses) {
    NoBook none;
    AddressBookImportDialog d(none, []() -> const std::vector<ListEntry>& {
        static const std::vector<ListEntry> rows;
        return rows;
    });
    d.show();
    // The dialog closes itself soon after it is shown, so the test waits for it to hide rather
    // than answering it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return d.isHidden(); }, 2000));
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_EQ(port.boxes, std::vector<std::string>{AddressBookImportDialog::kNoBook});
}

TEST_F(ListEditors, BlackListSortedDatedAndWrittenAsWholeDays) {
    WriteFile(Obx() / "blacklist.dat",
              "HOST: zz.test\t45000.75\r\nADDR: b@x.test\t45001\r\nADDR: a@x.test\t45002.5\r\n"
              "ADDR: c@x.test\t45003\r\nADDR: gone@x.test\tsoon\r\n");
    BlackListEditor w(Env());
    const bool ok = Run(w, [&] {
        EXPECT_EQ(w.windowTitle(), "Your personal black list");
        // Rows are sorted by value whatever their ADDR or HOST prefix, so zz.test ends the table.
        EXPECT_EQ(Values(w),
                  (QStringList{"a@x.test", "b@x.test", "c@x.test", "gone@x.test", "zz.test"}));
        // The date column shows only the day of each stamp, so 45000.75 reads 15.03.2023; a stamp
        // that is not a number shows empty.
        EXPECT_EQ(Values(w, 2),
                  (QStringList{"17.03.2023", "16.03.2023", "18.03.2023", "", "15.03.2023"}));
        // "Edit" needs exactly one row; it dates the row today even when nothing changed.
        w.Table()->selectRow(1);
        // With rows 1 and 2 both selected, Edit turns off while Delete stays on.
        w.Table()->selectionModel()->select(
            w.Table()->model()->index(2, 0),
            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        EXPECT_FALSE(w.ButtonNamed("Edit")->isEnabled());
        EXPECT_TRUE(w.ButtonNamed("Delete")->isEnabled());
        w.Table()->selectRow(1);
        answers.queue = {[&](QDialog& d) {
            EXPECT_EQ(d.windowTitle(), "Edit value");
            QTest::mouseClick(static_cast<EntryDialog&>(d).ConfirmButton(), Qt::LeftButton);
        }};
        Click(w, "Edit");
        EXPECT_EQ(w.Table()->item(1, 2)->text(), "20.03.2024");
        answers.queue = {[&](QDialog& d) {
            EXPECT_EQ(d.windowTitle(), "Add to personal black list");
            Type(d, 0, "a@x.test");  // present
            Type(d, 0, "new@x.test");
        }};
        Click(w, "Add");
        EXPECT_EQ(port.boxes,
                  std::vector<std::string>{"Component allready present in your black list"});
        EXPECT_EQ(Values(w).back(), "new@x.test");
        EXPECT_EQ(Values(w, 2).back(), "20.03.2024");
        test::PauseForShot();
        Click(w, "OK");
    });
    EXPECT_TRUE(ok);
    // The fraction goes; a stamp that is not a number stays, as the proxy keeps it.
    const Lines expected{"ADDR: a@x.test\t45002", "ADDR: b@x.test\t45371", "ADDR: c@x.test\t45003",
                         "ADDR: gone@x.test\tsoon", "HOST: zz.test\t45000",
                         "ADDR: new@x.test\t45371"};
    // Lines are written in table order: the sorted rows first, then the new one. Fractions are
    // cut, not rounded, so 45002.5 becomes 45002 and 45000.75 becomes 45000. Both rows dated today
    // get the same stamp, 45371.
    EXPECT_EQ(ReadFile(Obx() / "blacklist.dat"), JoinLinesCrLf(expected));
    EXPECT_EQ(lists.Copy(ListFile::Black), expected);
}

TEST_F(ListEditors, BlackListDeletesEverySelectedRow) {
    WriteFile(Obx() / "blacklist.dat",
              "ADDR: a@x.test\t45000\r\nADDR: b@x.test\t45000\r\nADDR: c@x.test\t45000\r\n"
              "ADDR: d@x.test\t45000\r\n");
    BlackListEditor w(Env());
    Run(w, [&] {
        // Rows 0, 2 and 3 are selected with gaps between them, and a single Delete removes all
        // three.
        for (int r : {0, 2, 3})
            w.Table()->selectionModel()->select(
                w.Table()->model()->index(r, 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
        Click(w, "Delete");
        EXPECT_EQ(Values(w), QStringList{"b@x.test"});
        Click(w, "OK");
    });
    EXPECT_EQ(ReadFile(Obx() / "blacklist.dat"), "ADDR: b@x.test\t45000\r\n");
}

TEST_F(ListEditors, GroupDomainsAtSixAddressesAndCancelKeepsTheFile) {
    std::string file;
    // Five addresses at five.test and six at zz.test put the two domains on either side of the
    // grouping threshold.
    for (int i = 0; i < 5; ++i) file += "ADDR: u" + std::to_string(i) + "@five.test\t45000\r\n";
    for (int i = 0; i < 6; ++i) file += "ADDR: u" + std::to_string(i) + "@zz.test\t45000\r\n";
    WriteFile(Obx() / "blacklist.dat", file);
    BlackListEditor w(Env());
    const bool ok = Run(w, [&] {
        answers.queue = {[&](QDialog& d) {
            auto& tald = static_cast<GroupDomainsDialog&>(d);
            EXPECT_EQ(d.windowTitle(), "Group Domains");
            ASSERT_EQ(tald.List()->count(), 1);  // five addresses are not enough
            EXPECT_EQ(tald.List()->item(0)->text(), "zz.test");
            // An offered domain starts unchecked; only checked domains are blocked.
            EXPECT_EQ(tald.List()->item(0)->checkState(), Qt::Unchecked);
            tald.List()->item(0)->setCheckState(Qt::Checked);
            QTest::mouseClick(d.findChild<QPushButton*>("BlockDomains"), Qt::LeftButton);
        }};
        Click(w, "GroupDomains");
        // The sorted list ends with a zz.test address: all of them go, the last row
        // included, and one domain row dated today takes their place.
        QStringList expected;
        for (int i = 0; i < 5; ++i) expected << QString("u%1@five.test").arg(i);
        expected << "zz.test";
        EXPECT_EQ(Values(w), expected);
        EXPECT_EQ(Values(w, 2).back(), "20.03.2024");
        // Cancel discards the grouping: the file is byte for byte what was written before.
        Click(w, "Cancel");
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(ReadFile(Obx() / "blacklist.dat"), file);
}

// Whatever a list file holds shows as written, and a long entry leaves the editor and its
// edit dialog within the screen.
TEST_F(ListEditors, StrangersEntriesShowAsWrittenWithinTheScreen) {
    std::string file;
    QStringList expected;
    // Each stranger text becomes one ADDR line, and its expected table value is the same text
    // without the prefix.
    for (const auto& stranger : test::StrangerTexts()) {
        file += "ADDR: " + stranger.text + "\r\n";
        expected << test::Q(stranger.text);
    }
    WriteFile(Obx() / "whitelist.dat", file);
    WhiteListEditor w(Env(), book);
    Run(w, [&] {
        EXPECT_EQ(Values(w), expected);
        // No cell carries a tooltip, so each text shows only in the cell itself.
        for (int r = 0; r < w.Table()->rowCount(); ++r)
            EXPECT_TRUE(w.Table()->item(r, 1)->data(Qt::ToolTipRole).isNull());
        QTest::qWait(20);
        test::ExpectWithinScreen(w);
        for (int r = 0; r < w.Table()->rowCount(); ++r) {
            SCOPED_TRACE(r);
            w.Table()->selectRow(r);
            // The answer never confirms, so each Edit is rejected and the table stays as it was
            // for the next row's check.
            answers.queue = {[&](QDialog& d) {
                EXPECT_EQ(static_cast<EntryDialog&>(d).ValueBox()->text(), expected[r]);
                QTest::qWait(20);
                test::ExpectWithinScreen(d);
                test::ExpectReachable(*static_cast<EntryDialog&>(d).ConfirmButton());
            }};
            Click(w, "Edit");
        }
        Click(w, "Cancel");
    });
}

}  // namespace
}  // namespace obx
