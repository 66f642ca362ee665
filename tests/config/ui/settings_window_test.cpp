/*
 * Tests the settings dialog end to end. Each control loads its setting from the stored file, OK
 * writes back only what changed, Cancel leaves the file byte-for-byte, dependent panels follow
 * their boxes, the binding list is edited, the notification editor works on copies, a language
 * switch keeps the combo indexes, and OK rebinds a running POP3 server and reports addresses that
 * fail. A Rows() table drives the round-trip test. Each Row pairs a control and a Kind with a
 * value differing from Base(), plus get/set accessors for its setting. ShownValue and Change read
 * or edit a control according to its Kind. The fixture installs a recording dialog sink per test
 * and supplies Hooks that fix the shield position, local addresses and services, and count setup
 * reruns.
 */
#include "config/ui/settings_window.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "config/settings_store.h"
#include "config/ui/answer_editor.h"
#include "core/program_state.h"
#include "platform/net/pop3_server.h"
#include "platform/qt/text_boundary.h"
#include "platform/registry.h"
#include "platform/ui/dialogs.h"
#include "support/temp_env.h"
#include "support/ui/pause_for_shot.h"

namespace obx {
namespace {

// Chooses how a control is read and edited: line edit, checkable button, spin box, combo index,
// button group id, or list lines.
enum class Kind { Text, Check, Number, Index, Level, Lines };

// One control of the dialog, the setting it edits and a value other than the base's.
struct Row {
    const char* control;
    Kind kind;
    std::string value;  // as the control shows it (windows-1251 for texts)
    // Returns the setting as a string so every kind compares the same way; booleans go through B
    // as "1" or "0".
    std::function<std::string(const Settings&)> get;
    std::function<void(Settings&)> set;  // puts `value` into the record
};

std::string B(bool v) {
    return v ? "1" : "0";
}

std::vector<Row> Rows() {
    const std::string ivan = "\xC8\xE2\xE0\xED \xCF.";  // "Иван П." in windows-1251
    // Uses a pointer to member so one lambda serves every string field; set captures the value by
    // copy.
    auto text = [](const char* control, std::string v, std::string Settings::*f) {
        return Row{control, Kind::Text, v, [f](const Settings& s) { return s.*f; },
                   [f, v](Settings& s) { s.*f = v; }};
    };
    // Worked for NoErrors (inverted): set makes it true, and get gives B(true != true) = "0",
    // matching the unchecked value B(!true); Base has it false, so get gives "1".
    auto check = [](const char* control, bool Settings::*f, bool inverted = false) {
        // The row's setting is on; an inverted box then shows unchecked.
        return Row{control, Kind::Check, B(!inverted), [f, inverted](const Settings& s) { return B(s.*f != inverted); },
                   [f](Settings& s) { s.*f = true; }};
    };
    // Covers int32_t fields; the caller picks Number, Index or Level for how the control holds the
    // value.
    auto number = [](const char* control, Kind kind, int v, int32_t Settings::*f) {
        return Row{control, kind, std::to_string(v), [f](const Settings& s) { return std::to_string(s.*f); },
                   [f, v](Settings& s) { s.*f = v; }};
    };
    // The Binding row stores CRLF-terminated lines while the list shows them joined by "\n"; its
    // get returns the raw stored text.
    return {
        text("Username", ivan, &Settings::Username),
        text("Email", "ivan@example.ru", &Settings::Email),
        text("Organization", "\xCE\xCE\xCE", &Settings::Organization),
        check("PROXYUse", &Settings::PROXYUse),
        text("PROXYServer", "proxy.example.net", &Settings::PROXYServer),
        number("PROXYPort", Kind::Number, 3128, &Settings::PROXYPort),
        check("PROXYAuth", &Settings::PROXYAuth),
        text("PROXYUser", "puser", &Settings::PROXYUser),
        text("PROXYPass", "p\xE0ss&=word", &Settings::PROXYPass),
        number("TimeOut", Kind::Number, 100000, &Settings::HTTPTimeOut),
        text("SMTPServer", "smtp.example.net", &Settings::SMTPServer),
        number("SMTPPort", Kind::Number, 587, &Settings::SMTPPort),
        check("SMTPAuth", &Settings::SMTPAuth),
        text("SMTPUser", "suser", &Settings::SMTPUser),
        text("SMTPPass", "s3cret", &Settings::SMTPPass),
        Row{"BindList", Kind::Lines, "[::1]:1110\n127.0.0.1:2110",
            [](const Settings& s) { return s.Binding; }, [](Settings& s) { s.Binding = "[::1]:1110\r\n127.0.0.1:2110\r\n"; }},
        text("LogSeparator", "##", &Settings::LogSeparator),
        number("DeleteAfter", Kind::Index, 3, &Settings::DeleteAfter),
        check("NoErrors", &Settings::NoErrors, true),  // checked = shown = NoErrors false
        check("ShowHints", &Settings::ShowHints),
        check("UP2", &Settings::UpdateBeforeEveryTime),
        number("UpTime", Kind::Index, 8, &Settings::UpdatePeriod),
        number("FLevel", Kind::Level, 4, &Settings::FilterLevel),
        check("SendNotif", &Settings::AnswerToSender),
        text("SpamFolder", "/tmp/\xEA\xEB\xE5\xE9\xEC\xFB", &Settings::SpamFolder),
        check("ClaimToBlackList", &Settings::ClaimToBlackList),
        text("AppdataFolder", "/srv/obx", &Settings::AppDataFolder),
    };
}

// The base every row starts from: first-run values with every check off.
Settings Base() {
    // Every value here differs from its row's value. Binding differs, FilterLevel 2 differs from 4
    // and UpdatePeriod 1 from 8. AnswerBody and SecCode belong to no row and let the tests see
    // they stay untouched.
    Settings s;
    s.Binding = "127.0.0.1:1110\r\n";
    s.NoErrors = false;
    s.FilterLevel = 2;
    s.UpdatePeriod = 1;
    s.AnswerBody = "body";
    s.SecCode = "123";
    return s;
}

// Renders a control's state in the same form as Row::value, so loading can be checked by plain
// string comparison.
QString ShownValue(SettingsWindow& w, const Row& r) {
    const QString name = QString::fromLatin1(r.control);
    switch (r.kind) {
        case Kind::Text:
            return w.findChild<QLineEdit*>(name)->text();
        case Kind::Check:
            return w.findChild<QAbstractButton*>(name)->isChecked() ? "1" : "0";
        case Kind::Number:
            return QString::number(w.findChild<QSpinBox*>(name)->value());
        case Kind::Index:
            return QString::number(w.findChild<QComboBox*>(name)->currentIndex());
        case Kind::Level:
            // The level is read from the button group "FLevelItems" by checked id, not from the
            // row's control name.
            return QString::number(w.findChild<QButtonGroup*>("FLevelItems")->checkedId());
        case Kind::Lines: {
            QStringList lines;
            auto* list = w.findChild<QListWidget*>(name);
            for (int i = 0; i < list->count(); ++i) lines << list->item(i)->text();
            return lines.join('\n');
        }
    }
    return {};
}

void Change(SettingsWindow& w, const Row& r) {
    const QString name = QString::fromLatin1(r.control);
    const QString v = ToQString(r.value);
    switch (r.kind) {
        case Kind::Text:
            w.findChild<QLineEdit*>(name)->setText(v);
            break;
        // A toggle is enough because every check row's base value is the opposite of its row
        // value.
        case Kind::Check: {
            // Clicked as a user would (a radio button is checked by a click, never unchecked).
            auto* b = w.findChild<QAbstractButton*>(name);
            b->setChecked(!b->isChecked());
            break;
        }
        case Kind::Number:
            w.findChild<QSpinBox*>(name)->setValue(v.toInt());
            break;
        case Kind::Index:
            w.findChild<QComboBox*>(name)->setCurrentIndex(v.toInt());
            break;
        case Kind::Level:
            // Checks the group button whose id is the value, for example id 4 for FLevel.
            w.findChild<QButtonGroup*>("FLevelItems")->button(v.toInt())->setChecked(true);
            break;
        case Kind::Lines: {
            auto* list = w.findChild<QListWidget*>(name);
            list->clear();
            // One list item per "\n"-separated line.
            list->addItems(v.split('\n'));
            break;
        }
    }
}

class SettingsWindowTest : public ::testing::Test {
protected:
    // Routes dialogs to the recorder so message boxes land in dialogs.boxes; cleared in TearDown.
    void SetUp() override { SetDialogs(&dialogs); }
    void TearDown() override { SetDialogs(nullptr); }
    SettingsWindowHooks Hooks() {
        SettingsWindowHooks h;
        // These coordinates are expected back in ShieldX and ShieldY after OK.
        h.shieldPos = [] { return QPoint(321, 123); };
        h.localAddresses = [] { return std::vector<std::string>{"127.0.0.1", "192.0.2.7", "fd00::5"}; };
        h.services = [] { return std::vector<ServicePort>{{25, {"smtp"}}, {110, {"pop3", "spop"}}}; };
        // Counts reruns; one is expected per OK and none per Cancel.
        h.rerunSetup = [this] { ++setups; };
        return h;
    }
    Settings Saved() {
        Settings s;
        // Reads the stored file into a fresh record, so each call sees what was last saved.
        LoadSets(s);
        return s;
    }
    test::TempEnv env;
    RecordingDialogs dialogs;
    int setups = 0;
};

TEST_F(SettingsWindowTest, EveryControlShowsItsSettingAndOkSavesWhatItHolds) {
    // Each row runs two phases: load a changed file, then change the control and save.
    for (const Row& r : Rows()) {
        SCOPED_TRACE(r.control);
        // Load: the setting changed in the file shows in its control.
        Settings s = Base();
        r.set(s);
        SaveSets(s);
        {
            SettingsWindow w(Hooks());
            w.Open();
            EXPECT_EQ(FromQString(ShownValue(w, r)), r.value);
            w.CancelClick();
        }
        // Save: the control changed from the base value reaches the file, nothing else moves.
        SaveSets(Base());
        SettingsWindow w(Hooks());
        w.Open();
        // Guards the second phase: the base value must differ from the row value, or the change
        // would prove nothing.
        EXPECT_NE(FromQString(ShownValue(w, r)), r.value);
        Change(w, r);
        w.OKClick();
        const Settings saved = Saved();
        Settings expected = Base();
        r.set(expected);
        EXPECT_EQ(r.get(saved), r.get(expected));
        // Every other row must still hold its base value, so OK writes only what changed.
        for (const Row& other : Rows()) {
            if (std::string(other.control) != r.control) {
                EXPECT_EQ(other.get(saved), other.get(Base())) << other.control;
            }
        }
        EXPECT_EQ(saved.ShieldX, 321);
        EXPECT_EQ(saved.ShieldY, 123);
        EXPECT_EQ(saved.AnswerBody, "body");
        EXPECT_FALSE(w.isVisible());
    }
    // One setup rerun per OK, and there is one OK per row.
    EXPECT_EQ(setups, static_cast<int>(Rows().size()));
}

TEST_F(SettingsWindowTest, CancelLeavesTheSettingsFileByteForByte) {
    SaveSets(Base());
    const std::string before = test::ReadFile(UserHiveFile());
    // A non-empty file keeps the byte comparison below from passing vacuously.
    ASSERT_FALSE(before.empty());
    SettingsWindow w(Hooks());
    w.Open();
    // Every control is edited in one window before cancelling.
    for (const Row& r : Rows()) Change(w, r);
    w.CancelClick();
    EXPECT_EQ(test::ReadFile(UserHiveFile()), before);
    EXPECT_EQ(setups, 0);
    // Shown again, the controls come from the file, not from the cancelled edits.
    w.Open();
    // Reopening reloads from the file, so no control shows the cancelled value.
    for (const Row& r : Rows()) EXPECT_NE(FromQString(ShownValue(w, r)), r.value) << r.control;
}

TEST_F(SettingsWindowTest, PasswordsAreMaskedAndDependentPanelsFollowTheirBoxes) {
    SaveSets(Base());
    SettingsWindow w(Hooks());
    w.Open();
    for (const char* name : {"PROXYPass", "SMTPPass"})
        EXPECT_EQ(w.findChild<QLineEdit*>(name)->echoMode(), QLineEdit::Password) << name;
    const struct {
        const char* box;
        const char* panel;
    } pairs[] = {{"PROXYUse", "USEProxyVIS"}, {"PROXYAuth", "PROXYAuthVis"}, {"SMTPAuth", "SMTPAuthVis"}};
    for (const auto& p : pairs) {
        SCOPED_TRACE(p.box);
        auto* panel = w.findChild<QWidget*>(p.panel);
        // Each panel starts hidden because Base leaves its box off, and appears once the box is
        // checked.
        EXPECT_TRUE(panel->isHidden());
        w.findChild<QCheckBox*>(p.box)->setChecked(true);
        EXPECT_FALSE(panel->isHidden());
    }
    auto* edit = w.findChild<QPushButton*>("Editnotify");
    // The edit button is enabled only while SendNotif is checked.
    EXPECT_FALSE(edit->isEnabled());
    w.findChild<QCheckBox*>("SendNotif")->setChecked(true);
    EXPECT_TRUE(edit->isEnabled());
}

TEST_F(SettingsWindowTest, AddAndRemoveBindingsFromTheAddressAndPortLists) {
    SaveSets(Base());
    SettingsWindow w(Hooks());
    w.Open();
    auto* ip = w.findChild<QComboBox*>("IPList");
    auto* port = w.findChild<QComboBox*>("IPPort");
    QStringList ips;
    for (int i = 0; i < ip->count(); ++i) ips << ip->itemText(i);
    // The IPv6 address is shown in brackets; the order follows the hook.
    EXPECT_EQ(ips, (QStringList{"127.0.0.1", "192.0.2.7", "[fd00::5]"}));
    // A port entry reads "number: names" with the names joined by commas.
    EXPECT_EQ(port->itemText(1), "110: pop3,spop");

    auto* bind = w.findChild<QListWidget*>("BindList");
    ip->setCurrentIndex(0);
    port->setCurrentIndex(1);
    w.AddButClick();
    w.AddButClick();  // the same twice: one entry
    ip->setCurrentIndex(2);
    w.AddButClick();
    QStringList entries;
    for (int i = 0; i < bind->count(); ++i) entries << bind->item(i)->text();
    EXPECT_EQ(entries, (QStringList{"[fd00::5]:110", "127.0.0.1:110", "127.0.0.1:1110"}));

    auto* rem = w.findChild<QPushButton*>("RemBut");
    // Disabled until some entry is selected.
    EXPECT_FALSE(rem->isEnabled());
    bind->item(0)->setSelected(true);
    bind->item(2)->setSelected(true);
    EXPECT_TRUE(rem->isEnabled());
    // Removes every selected entry in one click.
    w.RemButClick();
    ASSERT_EQ(bind->count(), 1);
    EXPECT_EQ(bind->item(0)->text(), "127.0.0.1:110");

    // Clearing both the selection and the edit text leaves no port to use.
    port->setCurrentIndex(-1);
    port->setEditText(QString());
    w.AddButClick();  // no port: nothing added
    EXPECT_EQ(bind->count(), 1);
}

TEST_F(SettingsWindowTest, NotificationEditorWorksOnTheDialogsCopiesUntilOk) {
    SaveSets(Base());
    SettingsWindow w(Hooks());
    w.Open();
    AnswerEditor& editor = w.Editor();
    // Queued, so it fires only after EditnotifyClick has opened the editor; the checks that follow
    // show the call returns once OK is clicked.
    QTimer::singleShot(0, &editor, [&editor] {
        editor.SetDefaultClick();
        editor.findChild<QLineEdit*>("SecCode")->setText("777");
        editor.findChild<QPushButton*>("OK")->click();
    });
    w.EditnotifyClick();
    // Editor OK updates the window's working copies, but the file changes only on the window's OK.
    EXPECT_EQ(w.WorkingAnswerBody(), DefaultAnswerBody());
    EXPECT_EQ(w.WorkingSecCode(), "777");
    EXPECT_EQ(Saved().SecCode, "123");  // nothing saved before OK
    QTimer::singleShot(0, &editor, [&editor] {
        editor.findChild<QLineEdit*>("SecCode")->setText("999");
        // Cancel discards the "999" edit, so the earlier "777" stays.
        editor.findChild<QPushButton*>("Cancel")->click();
    });
    w.EditnotifyClick();
    EXPECT_EQ(w.WorkingSecCode(), "777");
    w.OKClick();
    EXPECT_EQ(Saved().AnswerBody, DefaultAnswerBody());
    EXPECT_EQ(Saved().SecCode, "777");
}

TEST_F(SettingsWindowTest, LanguageListIsHiddenWithoutLanguagesAndASwitchKeepsThePeriods) {
    SaveSets(Base());
    QStringList langs;
    std::function<void(const QString&)> onSwitch;
    SettingsWindowHooks h = Hooks();
    // Captures langs by reference, so changing it between opens changes what Open lists.
    h.languages = [&langs] { return langs; };
    h.switchLanguage = [&onSwitch](const QString& name) { onSwitch(name); };
    SettingsWindow w(h);
    w.Open();
    // With no languages, the language panel is hidden.
    EXPECT_TRUE(w.findChild<QWidget*>("Panel2")->isHidden());
    w.CancelClick();

    langs = {"english", "russian"};
    w.Open();
    EXPECT_FALSE(w.findChild<QWidget*>("Panel2")->isHidden());
    // No language is preselected.
    EXPECT_EQ(w.findChild<QComboBox*>("LangList")->currentIndex(), -1);
    auto* up = w.findChild<QComboBox*>("UpTime");
    auto* del = w.findChild<QComboBox*>("DeleteAfter");
    up->setCurrentIndex(5);
    del->setCurrentIndex(2);
    QStringList switched;
    // The switch replaces both item lists, as a language file does.
    onSwitch = [&](const QString& name) {
        switched << name;
        up->clear();
        up->addItems({"a", "b", "c", "d", "e", "f", "g", "h", "i"});
        del->clear();
        del->addItems({"v", "w", "x", "y", "z"});
    };
    // Index 1 selects "russian", the second entry.
    w.LangListChange(1);
    EXPECT_EQ(switched, QStringList{"russian"});
    EXPECT_EQ(up->currentIndex(), 5);
    EXPECT_EQ(del->currentIndex(), 2);
    test::PauseForShot();
}

// A free loopback port (taken and let go at once).
int FreePort() {
    // Binds to port 0, taken from the value-initialised address, and reads back the port the
    // system chose. The port is freed on close, so another socket could take it before the test
    // uses it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Reports true only if a loopback connect to the port succeeds, meaning something listens there.
bool Answers(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

TEST_F(SettingsWindowTest, OkRebindsTheRunningProxyAndKeepsTheAddressesThatWork) {
    const int oldPort = FreePort();
    Settings s = Base();
    s.Binding = "127.0.0.1:" + std::to_string(oldPort) + "\r\n";
    s.AppDataFolder = env.dataHome().string();
    SaveSets(s);
    Pop3ServerEvents events;
    ProgramState program(events);
    // Starts the server on the stored binding, which the following assertion confirms.
    program.FormCreate();
    ASSERT_TRUE(Answers(oldPort));

    SettingsWindowHooks h = Hooks();
    // OK reruns FormCreate, so a new binding takes effect in the running program; bindFailures
    // reports the addresses that failed.
    h.rerunSetup = [&program] { program.FormCreate(); };
    h.bindFailures = [&program] { return program.BindFailures(); };
    SettingsWindow w(h);
    w.Open();
    auto* bind = w.findChild<QListWidget*>("BindList");
    const int newPort = FreePort();
    bind->clear();
    bind->addItem(QStringLiteral("127.0.0.1:%1").arg(newPort));
    w.OKClick();
    EXPECT_TRUE(Answers(newPort));
    EXPECT_FALSE(Answers(oldPort));
    // No message box appears when every address binds.
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_FALSE(w.isVisible());

    // 192.0.2.1 (a documentation address) is on no interface of this machine.
    w.Open();
    const int otherPort = FreePort();
    // An address on no interface is placed ahead of a loopback one with the same port.
    bind->insertItem(0, QStringLiteral("192.0.2.1:%1").arg(otherPort));
    bind->addItem(QStringLiteral("127.0.0.1:%1").arg(otherPort));
    w.OKClick();
    EXPECT_TRUE(Answers(newPort));
    EXPECT_TRUE(Answers(otherPort));
    // A single box names only the failed address with the system's error text. The window stays
    // open on the server page.
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    const QString told = dialogs.boxes[0].text;
    EXPECT_TRUE(told.contains(QStringLiteral("192.0.2.1:%1: ").arg(otherPort))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("Cannot assign requested address"))) << told.toStdString();
    EXPECT_FALSE(told.contains(QStringLiteral("127.0.0.1:%1").arg(newPort)));
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.Pages().currentWidget()->objectName(), QStringLiteral("TabServer"));
    program.Server().Deactivate();
}

}  // namespace
}  // namespace obx
