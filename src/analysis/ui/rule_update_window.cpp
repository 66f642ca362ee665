/*
 * Qt window showing rule-update progress as a table of rows, a status line and two buttons.
 * PostingView is what the update writes to from its own thread. Each call is queued to the
 * window's thread and carried out there by ClearRowsNow, AddRowNow or SetStatusNow; visibility is
 * read directly from the shared shown_ flag. A show by the program sets that flag and starts a
 * one-second single-shot timer whose timeout calls the updateNow hook; hiding clears the flag and
 * stops the timer. "Update All" asks for confirmation before calling updateAll.
 */
#include "analysis/ui/rule_update_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTableView>
#include <QVBoxLayout>

#include "platform/label_texts.h"
#include "platform/locale.h"
#include "platform/qt/text_boundary.h"
#include "platform/ui/app_title.h"
#include "platform/ui/dialogs.h"
#include "platform/unhandled_error.h"

namespace obx {

// Calls from the update's thread, handed to the window's thread. The window may be gone
// by then: the calls check.
class RuleUpdateWindow::PostingView final : public RuleUpdateView {
public:
    // Holds a reference to the window's shown_ atomic, so IsVisible can answer from the update's
    // thread without posting.
    explicit PostingView(RuleUpdateWindow* w) : window_(w), shown_(w->shown_) {}
    bool IsVisible() const override { return shown_.load(); }
    void ClearRows() override {
        Post([](RuleUpdateWindow* w) { w->ClearRowsNow(); });
    }
    void AddRow(const RuleUpdateRow& row) override {
        // The row and text are captured by value because the queued call runs after the caller has
        // returned.
        Post([row](RuleUpdateWindow* w) { w->AddRowNow(row); });
    }
    void SetStatus(const std::string& text) override {
        Post([text](RuleUpdateWindow* w) { w->SetStatusNow(ToQString(text)); });
    }

private:
    template <class F>
    void Post(F f) {
        // The QPointer turns null once the window is destroyed, so a queued call arriving after
        // that does nothing.
        QPointer<RuleUpdateWindow> w = window_;
        QMetaObject::invokeMethod(
            window_, [w, f] {
                if (w)
                    RunAtEdge("rule update window", [&] { f(w.data()); });
            },
            Qt::QueuedConnection);
    }
    RuleUpdateWindow* window_;
    std::atomic<bool>& shown_;
};

namespace {

// Icons follow the etype numbers RuleUpdater uses: 2 and 7 for received rules and saved files, 6
// for busy, 3 and 4 for connect and disconnect. Any other kind, such as 1, gets the information
// icon.
QIcon KindIcon(int etype, const QStyle* style) {
    switch (etype) {
        case 2:
        case 7:
            return style->standardIcon(QStyle::SP_DialogApplyButton);
        case 6:
            return style->standardIcon(QStyle::SP_MessageBoxCritical);
        case 3:
        case 4:
            return style->standardIcon(QStyle::SP_DriveNetIcon);
        default:
            return style->standardIcon(QStyle::SP_MessageBoxInformation);
    }
}

}  // namespace

RuleUpdateWindow::RuleUpdateWindow(RuleUpdateHooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Window), hooks_(std::move(hooks)), view_(std::make_unique<PostingView>(this)) {
    // "UR" is also the section the label texts are looked up under.
    setObjectName(QStringLiteral("UR"));
    setWindowTitle(QStringLiteral("Update Rules"));
    resize(520, 300);
    model_.setHorizontalHeaderLabels({QString(), QStringLiteral("N"), QStringLiteral("Time"),
                                      QStringLiteral("Information")});
    auto* layout = new QVBoxLayout(this);
    grid_ = new QTableView;
    grid_->setObjectName(QStringLiteral("DBGridEh1"));
    grid_->setModel(&model_);
    grid_->verticalHeader()->hide();
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->horizontalHeader()->setStretchLastSection(true);
    grid_->setColumnWidth(0, 28);
    grid_->setColumnWidth(1, 40);
    grid_->setColumnWidth(2, 70);
    grid_->setTextElideMode(Qt::ElideRight);
    layout->addWidget(grid_);
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("StatusBar1"));
    status_->setTextFormat(Qt::PlainText);
    status_->setFrameShape(QFrame::StyledPanel);
    layout->addWidget(status_);
    auto* buttons = new QHBoxLayout;
    auto* all = new QPushButton(QStringLiteral("Update All"));
    all->setObjectName(QStringLiteral("UpdateAll"));
    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setObjectName(QStringLiteral("OK"));
    ok->setDefault(true);
    buttons->addWidget(all);
    buttons->addStretch();
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    connect(all, &QPushButton::clicked, this, &RuleUpdateWindow::UpdateAllClick);
    connect(ok, &QPushButton::clicked, this, &RuleUpdateWindow::OKClick);
    // Single-shot, one second: showEvent starts it and hideEvent stops it, so a window hidden
    // within that second starts no update.
    start_.setSingleShot(true);
    start_.setInterval(1000);
    connect(&start_, &QTimer::timeout, this, &RuleUpdateWindow::Timer1Timer);
}

RuleUpdateWindow::~RuleUpdateWindow() = default;

RuleUpdateView& RuleUpdateWindow::View() {
    return *view_;
}

void RuleUpdateWindow::Open() {
    if (!isVisible())
        show();
    raise();
    activateWindow();
}

QString RuleUpdateWindow::Status() const {
    return status_->text();
}

void RuleUpdateWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example on restore; only a show by
    // the program clears the status and starts a new update.
    if (event->spontaneous())
        return;
    shown_ = true;
    status_->clear();
    // The grid's headings in the language in force.
    model_.setHorizontalHeaderLabels({QString(), QStringLiteral("N"), ToQString(LabelText("UR", "LTime")),
                                      ToQString(LabelText("UR", "LInformation"))});
    AppTitle::Set(QStringLiteral("OBX Update Rules"));
    // Without a serviceSet hook, the service is taken as set.
    if (hooks_.serviceSet && !hooks_.serviceSet()) {
        // Said once here rather than as three failed attempts.
        SetStatusNow(ToQString(LabelText("UR", "LNoService")));
        return;
    }
    start_.start();
}

void RuleUpdateWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;
    shown_ = false;
    start_.stop();
    AppTitle::Restore();
}

void RuleUpdateWindow::Timer1Timer() {
    start_.stop();
    if (hooks_.updateNow)
        hooks_.updateNow();
}

void RuleUpdateWindow::UpdateAllClick() {
    // Same check as in showEvent. Answering No or closing the box leaves everything as it was.
    if (hooks_.serviceSet && !hooks_.serviceSet()) {
        SetStatusNow(ToQString(LabelText("UR", "LNoService")));
        return;
    }
    if (CurrentDialogs().MessageBox(this, ToQString(LabelText("UR", "LSure")), MsgKind::Confirmation,
                                    MsgButtons::YesNo) != MsgAnswer::Yes)
        return;
    // The status is cleared only after confirmation.
    status_->clear();
    if (hooks_.updateAll)
        hooks_.updateAll();
}

void RuleUpdateWindow::OKClick() {
    hide();
}

void RuleUpdateWindow::ClearRowsNow() {
    model_.removeRows(0, model_.rowCount());
}

void RuleUpdateWindow::AddRowNow(const RuleUpdateRow& row) {
    QList<QStandardItem*> items;
    items << new QStandardItem(KindIcon(row.etype, style()), QString());
    // N is cut to 5 characters and the caption to 255. The tooltip repeats the cut caption for
    // when the column elides it.
    items << new QStandardItem(ToQString(row.n.substr(0, 5)));
    items << new QStandardItem(ToQString(FormatLongTime(row.tm)));
    auto* info = new QStandardItem(ToQString(row.capt.substr(0, 255)));
    info->setToolTip(info->text());
    items << info;
    // Kind 2 rows are light green, kind 6 light red, and all others white.
    QColor background = Qt::white;
    if (row.etype == 2)
        background = QColor(0xC0, 0xDC, 0xC0);
    else if (row.etype == 6)
        background = QColor(0xFF, 0x88, 0x88);
    for (QStandardItem* item : items) {
        // Every cell of the row carries its etype under Qt::UserRole.
        item->setData(row.etype, Qt::UserRole);
        item->setBackground(background);
        item->setForeground(Qt::black);
        if (row.etype == 2 || row.etype == 6) {
            QFont bold = item->font();
            bold.setBold(true);
            item->setFont(bold);
        }
    }
    model_.appendRow(items);
    // Keeps the newest row in view.
    grid_->scrollToBottom();
}

void RuleUpdateWindow::SetStatusNow(const QString& text) {
    status_->setText(text);
}

}  // namespace obx
