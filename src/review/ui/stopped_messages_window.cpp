/*
 * Builds and drives a window that lists each account's stopped mail: a tab bar of accounts, a
 * checkable list of messages, and the selected message's headers with the reason it was stopped.
 * Showing the window fills the tabs from the data folder and starts a one-second timer. The timer
 * rebuilds the tabs and rows only when the folder's signature changes, and keeps the current
 * account, the checks and the selection. Accept and Delete first store the action as pending and
 * then try the account's lock; while a login holds it, a single-shot timer retries and the two
 * buttons stay disabled. After an action runs, the rows are read again and the signature is
 * renewed, so the refresh timer does not take the window's own change for new mail.
 */
#include "review/ui/stopped_messages_window.h"

#include <algorithm>
#include <exception>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTabBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/clock.h"
#include "platform/locale.h"
#include "platform/qt/text_boundary.h"
#include "platform/ui/window_placement.h"
#include "platform/window_port.h"

namespace obx {

namespace {

// Hidden per row: the identifier (the header path follows from it).
constexpr int kIdRole = Qt::UserRole;

// Shown while an action waits for a login of the account to end.
const char* const kWaitingText = "Waiting for the mail check of this account...";

// The object name is set apart from the caption, so tests and a language file can still find the
// button by name when its caption differs.
QPushButton* Button(const char* name, const char* caption, QWidget* parent) {
    auto* b = new QPushButton(QString::fromLatin1(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

}  // namespace

StoppedMessagesWindow::StoppedMessagesWindow(StoppedEnv env, QWidget* parent) : QWidget(parent), env_(std::move(env)) {
    setObjectName(QStringLiteral("SM"));
    setWindowTitle(QStringLiteral("Ombrix - Stopped Messages"));
    setWindowFlags(Qt::Window | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);

    messList_ = new QTreeWidget(this);
    messList_->setObjectName(QStringLiteral("MessList"));
    messList_->setRootIsDecorated(false);
    messList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    messList_->setSelectionMode(QAbstractItemView::SingleSelection);
    messList_->setHeaderLabels({QString(), QStringLiteral("From"), QStringLiteral("Subject"),
                                QStringLiteral("Received"), QStringLiteral("Size")});
    // Time and size columns as wide as their texts are in this font (at least as designed).
    const QFontMetrics metrics(messList_->font());
    // Received column: the width of a fixed sample date-time in the short date and long time
    // format plus 16 px of padding, but never under the designed 100 px.
    const int received = std::max(
        100, metrics.horizontalAdvance(ToQString(FormatShortDateLongTime(44926.999))) + 16);
    // Size column: for example, if "1023.9Kb" measures 50 px the column is max(62, 66) = 66 px.
    const int size = std::max(62, metrics.horizontalAdvance(QStringLiteral("1023.9Kb")) + 16);
    const int widths[] = {30, 157, 305, received, size};
    // With the designed minimums the total is 30+157+305+100+62 = 654 px.
    int listWidth = 0;
    for (int c = 0; c < 5; ++c) {
        messList_->setColumnWidth(c, widths[c]);
        listWidth += widths[c];
    }
    // Without this the Size column would stretch into spare room and lose its measured width.
    messList_->header()->setStretchLastSection(false);
    // Both frame edges and a vertical scroll bar are added, so all five columns fit without a
    // horizontal scroll bar once the rows overflow.
    messList_->setMinimumWidth(listWidth + 2 * messList_->frameWidth() +
                               messList_->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    // The selection stays as visible without the focus.
    QPalette palette = messList_->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    messList_->setPalette(palette);

    accList_ = new QTabBar(this);
    accList_->setObjectName(QStringLiteral("AccList2"));
    accList_->setShape(QTabBar::RoundedSouth);
    accList_->setExpanding(false);
    accList_->setUsesScrollButtons(true);
    accList_->setElideMode(Qt::ElideMiddle);

    hdrList_ = new QTreeWidget(this);
    hdrList_->setObjectName(QStringLiteral("HDRList2"));
    hdrList_->setRootIsDecorated(false);
    hdrList_->setHeaderLabels({QStringLiteral("Header"), QStringLiteral("Value")});
    // The Header column is wide enough for the key "from-address-domain" and at least 120 px; the
    // Value column takes the rest.
    hdrList_->setColumnWidth(
        0, std::max(120, metrics.horizontalAdvance(QStringLiteral("from-address-domain")) + 16));
    hdrList_->header()->setStretchLastSection(true);

    auto* reasonCaption = new QLabel(QStringLiteral("Reason:"), this);
    reasonCaption->setObjectName(QStringLiteral("LReason"));  // a language file finds it by name
    reason_ = new ElidedLabel(this);
    reason_->SetText(ToQString(texts_.none));
    reason_->setObjectName(QStringLiteral("reason"));
    waiting_ = new QLabel(QString::fromLatin1(kWaitingText), this);
    waiting_->setObjectName(QStringLiteral("waiting"));
    waiting_->setVisible(false);

    auto* markAll = Button("MarkAll", "MarkAll", this);
    auto* unmarkAll = Button("UnmarkAll", "UnmarkAll", this);
    auto* invert = Button("Invert", "Invert", this);
    accept_ = Button("Accept", "Accept", this);
    delete_ = Button("Delete", "Delete from server", this);
    auto* quit = Button("Quit", "Quit", this);
    markAll->setDefault(true);
    markAll->setAutoDefault(true);

    auto* left = new QVBoxLayout;
    left->setSpacing(0);
    left->addWidget(messList_, 3);
    left->addWidget(accList_);
    left->addSpacing(6);
    left->addWidget(hdrList_, 2);
    auto* reasonRow = new QHBoxLayout;
    reasonRow->setSpacing(6);
    reasonRow->addWidget(reasonCaption);
    reasonRow->addWidget(reason_, 1);
    reasonRow->addWidget(waiting_);
    left->addSpacing(4);
    left->addLayout(reasonRow);

    auto* right = new QVBoxLayout;
    for (QPushButton* b : {markAll, unmarkAll, invert}) right->addWidget(b);
    right->addSpacing(16);
    right->addWidget(accept_);
    right->addWidget(delete_);
    right->addStretch(1);
    right->addWidget(quit);

    auto* layout = new QHBoxLayout(this);
    layout->addLayout(left, 1);
    layout->addLayout(right);
    // adjustSize takes the natural width from the minimum widths set above; the height is then
    // fixed at 560, and FitScreen may later shrink both.
    adjustSize();
    setFixedSize(width(), 560);

    // Rebuilding the tabs fires currentChanged with passing indexes, and with -1 once the bar is
    // empty, so those signals are ignored while fillingTabs_ is set.
    connect(accList_, &QTabBar::currentChanged, this, [this](int index) {
        if (fillingTabs_ || index < 0)
            return;
        const std::string account = FromQString(accList_->tabData(index).toString());
        GetMessList(account);
        current_ = account;
    });
    connect(messList_, &QTreeWidget::itemSelectionChanged, this, [this] { MessListSelectItem(); });
    connect(markAll, &QPushButton::clicked, this, [this] { SetChecks(1); });
    connect(unmarkAll, &QPushButton::clicked, this, [this] { SetChecks(0); });
    connect(invert, &QPushButton::clicked, this, [this] { SetChecks(-1); });
    connect(accept_, &QPushButton::clicked, this, [this] { Act(Action::Accept); });
    connect(delete_, &QPushButton::clicked, this, [this] { Act(Action::Delete); });
    connect(quit, &QPushButton::clicked, this, &QWidget::close);

    // Each failed TryPending restarts this single-shot timer, so only one retry waits at a time,
    // kRetryMs (250 ms) apart. refresh_ repeats every kRefreshMs (1000 ms), but only between
    // showEvent and hideEvent.
    retry_.setSingleShot(true);
    retry_.setInterval(kRetryMs);
    connect(&retry_, &QTimer::timeout, this, [this] { TryPending(); });
    refresh_.setInterval(kRefreshMs);
    connect(&refresh_, &QTimer::timeout, this, [this] { RefreshWhenChanged(); });
}

// Position is set only when the window is hidden, so an open window keeps the place the user gave
// it; it is raised in both cases.
void StoppedMessagesWindow::Open() {
    if (!isVisible()) {
        FitScreen();
        CentreOnScreen(*this);
        KeepWithinScreen(*this);
    }
    BringToFront(*this);
}

// Example: a window 900 px wide with 800 px of room gives less = 100. The message list's minimum
// width drops by 100 (not below 160), and the window is fixed at 800 by min(560, room height).
void StoppedMessagesWindow::FitScreen() {
    const QSize most = RoomOnScreen(*this);
    if (width() <= most.width() && height() <= most.height())
        return;
    // A screen smaller than the window as designed: the lists give up room and scroll.
    const int less = std::max(0, width() - most.width());
    messList_->setMinimumWidth(std::max(160, messList_->minimumWidth() - less));
    setFixedSize(std::min(width(), most.width()), std::min(height(), most.height()));
}

// Spontaneous show events come from the window system, such as a restore from minimised; only a
// show by the program reloads the tabs.
void StoppedMessagesWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;  // restored from the task bar: the lists stay as they are
    emit appTitle(QStringLiteral("OBX Stopped Messages"));
    GetAccList();
    refresh_.start();
}

// Minimising also hides spontaneously and keeps the refresh running; only a hide by the program,
// such as Quit, stops it.
void StoppedMessagesWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;
    refresh_.stop();
    emit appTitle(QStringLiteral("OBX"));
}

// dataFolder is called each time, so the paths follow whatever folder the program reports now.
AccountFiles StoppedMessagesWindow::Files(const std::string& account) const {
    return AccountFiles::FromKey(env_.dataFolder(), account);
}

// The signature is taken before the folder is read, so a change made during the read still shows
// up at the next refresh. The first account is loaded explicitly because the tab signal is ignored
// while filling.
void StoppedMessagesWindow::GetAccList() {
    signature_ = StoppedSignature(env_.dataFolder());
    fillingTabs_ = true;
    while (accList_->count() > 0) accList_->removeTab(0);
    const std::vector<std::string> accounts = obx::GetAccList(env_.dataFolder());
    for (const auto& account : accounts) AddTab(account);
    fillingTabs_ = false;
    if (!accounts.empty()) {
        accList_->setCurrentIndex(0);
        GetMessList(accounts.front());
        current_ = accounts.front();
    } else {
        // No stopped mail left: no row may stay to be accepted or deleted.
        current_.clear();
        messList_->clear();
        hdrList_->clear();
        reason_->setText(ToQString(texts_.none));
    }
    UpdateButtons();
}

// Example: the key "a&b" is shown as "a&&b", which displays as "a&b"; the tab data keeps "a&b" for
// lookups.
void StoppedMessagesWindow::AddTab(const std::string& account) {
    const QString text = ToQString(account);
    // A tab reads "&" as a shortcut mark; the key itself rides in the tab's data.
    const int tab = accList_->addTab(QString(text).replace(QLatin1Char('&'), QStringLiteral("&&")));
    accList_->setTabData(tab, text);
    accList_->setTabToolTip(tab, PlainToolTip(text));
}

// Sizes are formatted with the current locale's decimal separator. current_ is left alone here and
// each caller sets it.
void StoppedMessagesWindow::GetMessList(const std::string& account) {
    Fill(obx::GetMessList(Files(account), CurrentLocale().decimalSeparator));
}

// Every row starts unchecked, and its identifier is kept under kIdRole in column 0.
void StoppedMessagesWindow::Fill(const std::vector<StoppedRow>& rows) {
    messList_->clear();
    for (const StoppedRow& row : rows) {
        auto* item = new QTreeWidgetItem(messList_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
        item->setText(1, ToQString(row.from));
        item->setText(2, ToQString(row.subject));
        item->setText(3, ToQString(row.received));
        item->setText(4, ToQString(row.size));
        item->setData(0, kIdRole, ToQString(row.id));
    }
}

// The header file comes from current_ and the row's identifier. The reason is judged on the filter
// level, the match lists and the current time, the same way a session judges.
void StoppedMessagesWindow::MessListSelectItem() {
    hdrList_->clear();
    const QList<QTreeWidgetItem*> selected = messList_->selectedItems();
    if (selected.isEmpty())
        return;
    const std::string id = FromQString(selected.front()->data(0, kIdRole).toString());
    MatchLists lists = env_.matchLists();
    const StoppedDetail detail =
        SelectStopped(Files(current_).Hdr(id), env_.filterLevel(), lists, Clock::Now(), texts_);
    for (const auto& [key, value] : detail.values) {
        auto* item = new QTreeWidgetItem(hdrList_);
        item->setText(0, ToQString(key));
        item->setText(1, ToQString(value));
    }
    reason_->SetText(ToQString(detail.reason));
}

// For how = -1 each row flips: checked, unchecked becomes unchecked, checked.
void StoppedMessagesWindow::SetChecks(int how) {
    for (int i = 0; i < messList_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = messList_->topLevelItem(i);
        const bool on = how < 0 ? item->checkState(0) != Qt::Checked : how > 0;
        item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    }
}

// Identifiers come back in row order.
std::vector<std::string> StoppedMessagesWindow::CheckedIds() const {
    std::vector<std::string> ids;
    for (int i = 0; i < messList_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = messList_->topLevelItem(i);
        if (item->checkState(0) == Qt::Checked)
            ids.push_back(FromQString(item->data(0, kIdRole).toString()));
    }
    return ids;
}

// The account and the checked identifiers are copied at click time, so switching tabs while the
// action waits does not change what it acts on. A second click while one waits is dropped.
void StoppedMessagesWindow::Act(Action action) {
    if (pending_ || current_.empty())
        return;
    pending_ = Pending{action, current_, CheckedIds()};
    TryPending();
}

// The lock lives until this function returns, so the rows are re-read while it is still held.
void StoppedMessagesWindow::TryPending() {
    if (!pending_)
        return;
    const AccountFiles files = Files(pending_->account);
    const auto lock = AccountLock::TryLock(files);
    if (!lock) {
        // A login of this account is checking mail: its save would undo ours.
        UpdateButtons();
        retry_.start();
        return;
    }
    // pending_ is cleared before acting, so UpdateButtons re-enables the buttons even when the
    // action throws; after an error the lists are still read again.
    const Pending done = *pending_;
    pending_.reset();
    try {
        if (done.action == Action::Accept)
            AcceptStopped(files, *lock, done.ids);
        else
            DeleteStopped(files, *lock, done.ids);
    } catch (const std::exception& e) {
        Windows().MessageBox(e.what(), MsgKind::Error, MsgButtons::Ok);
    }
    // After a delete the selected row may be gone, so its headers and reason are cleared.
    if (done.action == Action::Delete) {
        hdrList_->clear();
        reason_->SetText(ToQString(texts_.none));
    }
    // When the account is no longer current, its tab shows the change through the refresh
    // signature. When it is current but lost its last message, GetAccList rebuilds everything and
    // renews the signature and buttons itself, hence the early return.
    if (done.account == current_) {
        const auto accounts = obx::GetAccList(env_.dataFolder());
        if (std::find(accounts.begin(), accounts.end(), current_) == accounts.end()) {
            GetAccList();  // the account's last stopped message is gone: so is its tab
            return;
        }
        GetMessList(current_);
    }
    // The signature is renewed so the refresh timer does not rebuild for the window's own change.
    signature_ = StoppedSignature(env_.dataFolder());
    UpdateButtons();
}

void StoppedMessagesWindow::UpdateButtons() {
    const bool waiting = pending_.has_value();
    waiting_->setVisible(waiting);
    accept_->setEnabled(!waiting);
    delete_->setEnabled(!waiting);
}

// Only a signature comparison runs each second; tabs and rows are rebuilt only on a change. If the
// current account has vanished, a full rebuild moves to the first account.
void StoppedMessagesWindow::RefreshWhenChanged() {
    const std::string now = StoppedSignature(env_.dataFolder());
    if (now == signature_)
        return;
    signature_ = now;
    // New stopped mail: the tabs and rows again, the account, marks and selection kept.
    std::vector<std::string> checked = CheckedIds();
    std::string selectedId;
    if (const auto selected = messList_->selectedItems(); !selected.isEmpty())
        selectedId = FromQString(selected.front()->data(0, kIdRole).toString());

    const std::vector<std::string> accounts = obx::GetAccList(env_.dataFolder());
    const auto kept = std::find(accounts.begin(), accounts.end(), current_);
    if (kept == accounts.end()) {
        GetAccList();
        return;
    }
    fillingTabs_ = true;
    while (accList_->count() > 0) accList_->removeTab(0);
    for (const auto& account : accounts) AddTab(account);
    // The tab index is set while fillingTabs_ is still true, so the lambda does not reload rows
    // that are loaded just below.
    accList_->setCurrentIndex(static_cast<int>(kept - accounts.begin()));
    fillingTabs_ = false;

    bool stillThere = false;
    {
        // Clearing the rows and selecting again would fire itemSelectionChanged; with signals
        // blocked, the header pane of a still-selected row is not recomputed.
        const QSignalBlocker block(messList_);
        GetMessList(current_);
        for (int i = 0; i < messList_->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = messList_->topLevelItem(i);
            const std::string id = FromQString(item->data(0, kIdRole).toString());
            if (std::find(checked.begin(), checked.end(), id) != checked.end())
                item->setCheckState(0, Qt::Checked);
            if (!selectedId.empty() && id == selectedId) {
                item->setSelected(true);
                stillThere = true;
            }
        }
    }
    // When the selected row is gone its headers are cleared. Checks of rows that are gone are
    // simply dropped.
    if (!stillThere) {
        hdrList_->clear();
        reason_->SetText(ToQString(texts_.none));
    }
}

}  // namespace obx
