/*
 * Drives the event log window in Qt against a real EventLog in a temporary data home, with
 * settings held in the fixture and dialogs recorded instead of shown. RowsToWindow passes each row
 * the log posts straight to the window's AddRow, so an add shows in the model at once. The tests
 * cover the grid's rows, colours, icons, stamps and widths, the view list editing LOGVIEW, live
 * rows, clearing, export through the save dialog, the print preview and document, and outside text
 * shown as written. Make must run after SetUp so that the port points at the new window.
 */
#include "eventlog/ui/event_log_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QListWidget>
#include <QPrintPreviewDialog>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include "eventlog/event_log.h"
#include "eventlog/log_export.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "platform/ole_date.h"
#include "platform/ui/app_title.h"
#include "platform/ui/dialogs.h"
#include "support/temp_env.h"
#include "support/ui/stranger_text.h"

namespace obx {
namespace {
namespace fs = std::filesystem;

// Rows the log posts reach the window as the desktop port would hand them over.
struct RowsToWindow final : WindowPort {
    // Null until Make sets it; rows posted before then are dropped.
    EventLogWindow* window = nullptr;
    void ShowHint(const std::string&) override {}
    void AddServerError(const std::string&) override {}
    bool AppendBox(const PreviewBatch&) override { return false; }
    void AddLogRow(const LogRow& row) override {
        if (window)
            window->AddRow(row);
    }
    MsgAnswer MessageBox(const std::string&, MsgKind, MsgButtons) override { return MsgAnswer::Ok; }
};

class EventLogWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fixed clock and a day.month.year locale make the displayed dates and times exact, and
        // a LOGVIEW of 35 ones shows every kind.
        Clock::SetForTest(EncodeDateTime(2006, 3, 15, 14, 30));
        SetCurrentLocale(Locale{'.', "dd.MM.yyyy", "HH:mm:ss"});
        sets.LOGVIEW = std::string(35, '1');
        sets.SoftPage = "https://obx.example.org/";
        SetWindowPort(&port);
        SetDialogs(&dialogs);
    }
    // Clears the port, which points into this fixture, and restores the real clock.
    void TearDown() override {
        SetWindowPort(nullptr);
        Clock::Reset();
    }
    fs::path LogFile() const { return env.dataHome() / "OBX" / "evnlog.dat"; }
    void WriteFixture() {
        test::WriteFile(LogFile(), test::ReadFile(test::TestData() / "eventlog" / "evnlog.dat"));
    }
    // Builds a window on the fixture's log with a SettingsAccess: its reader returns a copy of
    // sets, its writer edits sets in place, and its third callback does nothing. It then hooks the
    // port to the window.
    std::unique_ptr<EventLogWindow> Make() {
        SettingsAccess access{[this] { return sets; },
                              [this](const std::function<void(Settings&)>& c) { c(sets); }, [] {}};
        auto w = std::make_unique<EventLogWindow>(log, access);
        port.window = w.get();
        return w;
    }
    // Lists the kind numbers of the model's rows in order, to compare what the grid shows.
    std::vector<int> Kinds(EventLogWindow& w) {
        std::vector<int> kinds;
        for (const auto& r : w.Model().Rows()) kinds.push_back(KindNumber(r.row.kind));
        return kinds;
    }
    QVariant Cell(EventLogWindow& w, int row, int column, int role) {
        return w.Model().index(row, column).data(role);
    }

    test::TempEnv env;
    EventLog log{env.dataHome(), std::string(35, '1')};
    RowsToWindow port;
    RecordingDialogs dialogs;
    Settings sets;
};

// The fixture file gives seven visible rows (kinds 0, 4, 3, -1, 2, -2, 7). Headline rows get an
// icon, a date and a time; detail rows get none of these; each row's number is its position plus
// one.
TEST_F(EventLogWindowTest, ShowsTheFiltersRowsWithTheirColoursIconsAndStamps) {
    WriteFixture();
    auto w = Make();
    w->Open();
    EXPECT_EQ(Kinds(*w), (std::vector<int>{0, 4, 3, -1, 2, -2, 7}));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Ombrix - Event log"));
    // Opening sets the application title, and hiding the window at the end puts the title back.
    EXPECT_EQ(AppTitle::Get(), QStringLiteral("OBX EventLog"));

    const struct {
        int row;
        QColor background;
        bool bold;
        bool icon;
        const char* date;
        const char* time;
    } cases[] = {
        {0, QColor(0xff, 0xff, 0xff), false, true, "15.03.2006", "14:30:00"},
        {2, QColor(0xff, 0x88, 0x88), true, true, "15.03.2006", "14:31:12"},
        {3, QColor(0xff, 0x88, 0x88), true, false, "", ""},
        {4, QColor(0xc0, 0xdc, 0xc0), false, true, "15.03.2006", "16:48:00"},
        {5, QColor(0xc0, 0xdc, 0xc0), false, false, "", ""},
        {6, QColor(0xa6, 0xca, 0xf0), false, true, "15.03.2006", "18:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(Cell(*w, c.row, LogTableModel::Caption, Qt::BackgroundRole).value<QColor>(),
                  c.background);
        EXPECT_EQ(Cell(*w, c.row, LogTableModel::Caption, Qt::FontRole).value<QFont>().bold(),
                  c.bold);
        EXPECT_EQ(!Cell(*w, c.row, LogTableModel::Icon, Qt::DecorationRole).value<QIcon>().isNull(),
                  c.icon);
        EXPECT_EQ(Cell(*w, c.row, LogTableModel::EvnDate, Qt::DisplayRole).toString(),
                  QString::fromLatin1(c.date));
        EXPECT_EQ(Cell(*w, c.row, LogTableModel::EvnTime, Qt::DisplayRole).toString(),
                  QString::fromLatin1(c.time));
        EXPECT_EQ(Cell(*w, c.row, LogTableModel::Num, Qt::DisplayRole).toInt(), c.row + 1);
    }
    // Cyrillic of the file reaches the grid readable.
    EXPECT_TRUE(Cell(*w, 3, LogTableModel::Caption, Qt::DisplayRole)
                    .toString()
                    .contains(QStringLiteral("Привет")));
    // The widths of the grid, widened where the font needs room for a date or a time.
    const int widths[] = {20, 40, 70, 60, 355};
    // Every column is at least its base width; the icon and caption columns are exactly 20 and
    // 355, and the date and time columns are wider than a wide sample drawn in the grid font.
    for (int c = 0; c < 5; ++c) EXPECT_GE(w->Grid().columnWidth(c), widths[c]);
    EXPECT_EQ(w->Grid().columnWidth(LogTableModel::Icon), 20);
    EXPECT_EQ(w->Grid().columnWidth(LogTableModel::Caption), 355);
    const QFontMetrics metrics = w->Grid().fontMetrics();
    EXPECT_GT(w->Grid().columnWidth(LogTableModel::EvnDate),
              metrics.horizontalAdvance(QStringLiteral("28.12.2028")));
    EXPECT_GT(w->Grid().columnWidth(LogTableModel::EvnTime),
              metrics.horizontalAdvance(QStringLiteral("23:58:58")));

    // The memo shows the current row's text whole.
    w->Grid().setCurrentIndex(w->Model().index(2, LogTableModel::Caption));
    EXPECT_EQ(w->Memo().toPlainText(),
              QStringLiteral("Locked 1 messages as spam from pop.example.net:ivan"));
    w->hide();
    EXPECT_EQ(AppTitle::Get(), QStringLiteral("OBX"));
}

TEST_F(EventLogWindowTest, TheViewListFollowsAndChangesLogview) {
    WriteFixture();
    // Clearing flag 4 hides kind 4. The list shows nine kinds, and each check box writes back its
    // own LOGVIEW index.
    sets.LOGVIEW = "1111011" + std::string(28, '1');  // "POP3 connect" hidden
    auto w = Make();
    w->Open();
    QListWidget& view = w->View();
    ASSERT_EQ(view.count(), 9);
    EXPECT_EQ(view.item(2)->text(), QStringLiteral("Get mail"));
    EXPECT_EQ(view.item(4)->checkState(), Qt::Unchecked);
    EXPECT_EQ(Kinds(*w), (std::vector<int>{0, 3, -1, 2, -2, 7}));

    // Unchecking "Get mail" hides its entries and their detail lines at once.
    view.item(2)->setCheckState(Qt::Unchecked);
    // Item 2 maps to index 2, and detail kind -2 goes with it, which leaves rows 0, 3, -1 and 7.
    EXPECT_EQ(sets.LOGVIEW.substr(0, 9), "110101111");
    EXPECT_EQ(Kinds(*w), (std::vector<int>{0, 3, -1, 7}));
    // Item 3 hides kind 3 together with its detail kind -1.
    view.item(3)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(sets.LOGVIEW.substr(0, 9), "110001111");
    EXPECT_EQ(Kinds(*w), (std::vector<int>{0, 7}));
    view.item(4)->setCheckState(Qt::Checked);
    EXPECT_EQ(sets.LOGVIEW.substr(0, 9), "110011111");
    // Only the flags touched change, and the string keeps its 35 characters.
    EXPECT_EQ(sets.LOGVIEW.size(), 35u);
}

// The log's post reaches the window through the port, and the new row is numbered on from the rows
// already shown.
TEST_F(EventLogWindowTest, NewEventsAppearWhileItIsOpen) {
    WriteFixture();
    auto w = Make();
    w->Open();
    const size_t before = w->Model().Rows().size();
    log.AddLog(EventKind::RulesUpdate, "Received 2 new rule(s)");
    ASSERT_EQ(w->Model().Rows().size(), before + 1);
    EXPECT_EQ(w->Model().Rows().back().row.caption, "Received 2 new rule(s)");
    EXPECT_EQ(w->Model().Rows().back().num, static_cast<int>(before) + 1);
}

// Clear cuts the file down to one System line and the grid to one row.
TEST_F(EventLogWindowTest, ClearLeavesOneRowAndOneLineAndNumbersGoOn) {
    WriteFixture();
    auto w = Make();
    w->Open();
    QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("BClear")), Qt::LeftButton);
    ASSERT_EQ(w->Model().Rows().size(), 1u);
    EXPECT_EQ(w->Model().Rows()[0].row.caption, "Event Log started");
    EXPECT_EQ(w->Model().Rows()[0].num, 8);  // counting on from the seven removed rows
    const Lines lines = ReadLines(LogFile());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "38791.6041666667\t38791.6041666667\t8\tEvent Log started");
    // Reloading from the file restarts the numbering.
    w->LoadLog();
    EXPECT_EQ(w->Model().Rows()[0].num, 1);
}

// With no log file, Save shows no dialog. With one, it exports the whole file whatever the view
// hides, in the format given by the chosen name's extension, and must match the fixtures the
// exporter test uses.
TEST_F(EventLogWindowTest, SaveExportsTheWholeFileByTheChosenExtension) {
    auto w = Make();
    w->SaveClick();  // no log file: no dialog
    EXPECT_TRUE(dialogs.saveDialogs.empty());

    WriteFixture();
    sets.LOGVIEW = std::string(9, '0');  // the export reads the file, not the view
    const struct {
        const char* name;
        const char* fixture;
    } cases[] = {{"out.csv", "export.csv"}, {"OUT.HTML", "export.html"}, {"out.txt", "export.txt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path target = env.root() / c.name;
        // Queues the name the recorded dialog returns for the next save.
        dialogs.saveAnswers.push_back(QString::fromStdString(target.string()));
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("BSave")), Qt::LeftButton);
        EXPECT_EQ(test::ReadFile(target),
                  test::ReadFile(test::TestData() / "eventlog" / c.fixture));
    }
    ASSERT_EQ(dialogs.saveDialogs.size(), 3u);
    EXPECT_EQ(dialogs.saveDialogs[0].title, QStringLiteral("Save Event log"));
    EXPECT_EQ(dialogs.saveDialogs[0].filter, QStringLiteral("CSV (*.csv);;HTML (*.html)"));

    // Cancelled: nothing written.
    QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("BSave")), Qt::LeftButton);
    EXPECT_EQ(dialogs.saveDialogs.size(), 4u);
}

// The preview is modal, so a zero-time timer inspects it from inside its event loop and then
// rejects it. The icon column must be hidden while the preview is up and shown again afterwards.
TEST_F(EventLogWindowTest, PrintPreviewsTheGridWithoutItsIconColumn) {
    WriteFixture();
    auto w = Make();
    w->Open();
    bool previewed = false;
    bool iconHidden = false;
    QTimer::singleShot(0, [&] {
        auto* preview = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
        previewed = preview != nullptr;
        iconHidden = w->Grid().isColumnHidden(LogTableModel::Icon);
        if (preview)
            preview->reject();
    });
    w->PrintClick();
    EXPECT_TRUE(previewed);
    EXPECT_TRUE(iconHidden);
    EXPECT_FALSE(w->Grid().isColumnHidden(LogTableModel::Icon));

    QTextDocument doc;
    // The printed document starts with a heading in capitals, carries the row colours, and shows
    // markup from a logged text as plain text.
    w->RenderPrintDocument(doc);
    const QString html = doc.toHtml();
    const QString text = doc.toPlainText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("OMBRIX")));
    EXPECT_TRUE(html.contains(QStringLiteral("#800000")));
    EXPECT_TRUE(html.contains(QStringLiteral("#ff8888")));
    EXPECT_TRUE(html.contains(QStringLiteral("#c0dcc0")));
    EXPECT_TRUE(
        text.contains(QStringLiteral("<script>alert(\"x\")</script>")));  // as text, not markup
}

// A logged subject or server reply shows as written in the cell, its tooltip and the memo,
// and a long one leaves the window within the screen.
TEST_F(EventLogWindowTest, StrangersTextShowsAsWrittenWithinTheScreen) {
    // Logs each sample from StrangerTexts as a detail event. The cell, tooltip and memo must show
    // the stored caption unchanged, and the window must neither resize nor leave the screen.
    auto w = Make();
    w->Open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    const QSize before = w->size();
    for (const auto& stranger : test::StrangerTexts()) {
        SCOPED_TRACE(stranger.name);
        log.AddLog(EventKind::StopSpamDetail, stranger.text);
        const int row = static_cast<int>(w->Model().Rows().size()) - 1;
        // The log keeps the start of a long text; that is what the window shows.
        const std::string caption = w->Model().Rows().back().row.caption;
        // The caption is a prefix of the text because the log cuts long captions.
        EXPECT_EQ(caption, stranger.text.substr(0, caption.size()));
        const QString text = test::Q(caption);
        EXPECT_EQ(Cell(*w, row, LogTableModel::Caption, Qt::DisplayRole).toString(), text);
        test::ExpectToolTipShows(Cell(*w, row, LogTableModel::Caption, Qt::ToolTipRole).toString(),
                                 text);
        w->Grid().setCurrentIndex(w->Model().index(row, LogTableModel::Caption));
        EXPECT_EQ(w->Memo().toPlainText(), text);
        // Gives the event loop 20 ms to apply any layout change before the size is compared.
        QTest::qWait(20);
        EXPECT_EQ(w->size(), before);
        test::ExpectWithinScreen(*w);
    }
}

}  // namespace
}  // namespace obx
