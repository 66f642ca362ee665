/*
 * Builds the "Preview Headers" window, a table of the new mail from sessions waiting at login,
 * plus the "Preview" dialog that fetches a message's first body lines. PreviewModel reads rows
 * straight from the window's PreviewGrid, so every grid change must be followed by RowsChanged
 * (same row count) or Reset (rows added or removed) to repaint. MarkDelegate paints the three mark
 * columns as pictures from MarkPicture and the text columns in the model's colours. AppendBox adds
 * batches, and the timer brings the hidden window up while sessions with rows wait. CompleteClick
 * carries out the marks, asks each session to delete, then releases every session; a plain close
 * only releases them.
 */
#include "review/ui/preview_window.h"

#include <algorithm>
#include <array>
#include <map>
#include <exception>

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "analysis/message_header.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "platform/qt/text_boundary.h"
#include "platform/ui/elided_label.h"
#include "platform/ui/window_placement.h"

namespace obx {

namespace {

// Must match the sizes of kTitles and kWidths; columnCount, headerData and the width loop all rely
// on it.
constexpr int kColumns = 7;
// Custom role through which data() hands the delegate a row's mark as a bool, both for the
// pictures and for the strike-through on the sender.
constexpr int kMarkRole = Qt::UserRole + 1;
const char* const kTitles[kColumns] = {"Del", "Spam", "Good", "From", "Subject", "Size", "Account"};
// Minimum pixel widths; the constructor widens a column to its title's width plus 12 if that is
// larger.
const int kWidths[kColumns] = {23, 31, 31, 191, 279, 54, 64};

// Background for rows marked good; data() prefers it over kMarked when a row carries both kinds of
// mark.
const QColor kGood(0xA6, 0xCA, 0xF0);
const QColor kMarked(0xDD, 0xDD, 0xDD);

// Draws one 16x16 mark picture. An unset mark is the same grey-outlined white box in every column.
// A set mark is a box filled with the column's colour and a white glyph: a cross for delete, an
// exclamation for spam, a tick otherwise. column must be 0 to 2 because it indexes colours.
QPixmap DrawMark(int column, bool set) {
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    const QColor colours[3] = {QColor(0xC0, 0x20, 0x20), QColor(0xE0, 0x80, 0x00),
                               QColor(0x20, 0x90, 0x30)};
    // The half-pixel offset puts the 1-pixel outline on pixel centres, so the antialiased edge
    // stays sharp.
    const QRectF box(1.5, 1.5, 13, 13);
    if (!set) {
        g.setPen(QPen(QColor(0x80, 0x80, 0x80), 1));
        g.setBrush(Qt::white);
        g.drawRoundedRect(box, 2, 2);
        return p;
    }
    g.setPen(Qt::NoPen);
    g.setBrush(colours[column]);
    g.drawRoundedRect(box, 2, 2);
    g.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    switch (column) {
        case kColDel:
            g.drawLine(QPointF(5, 5), QPointF(11, 11));
            g.drawLine(QPointF(11, 5), QPointF(5, 11));
            break;
        case kColSpam:
            g.drawLine(QPointF(8, 4.5), QPointF(8, 9));
            g.drawPoint(QPointF(8, 12));
            break;
        default:
            g.drawLine(QPointF(4.5, 8.5), QPointF(7, 11));
            g.drawLine(QPointF(7, 11), QPointF(11.5, 5));
            break;
    }
    return p;
}

// The grid's cells as the preview draws them: row colours by the marks, pictures for the
// marks, red text for rows to delete, the sender struck through for spam.
class MarkDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Does not call the base painter, so the selection colour never shows. A row keeps its mark
    // colour, and the focused cell gets only a dotted frame.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->save();
        const QVariant background = index.data(Qt::BackgroundRole);
        painter->fillRect(option.rect,
                          background.isValid() ? background.value<QColor>() : QColor(Qt::white));
        if (option.state & QStyle::State_HasFocus) {
            painter->setPen(QPen(option.palette.color(QPalette::Highlight), 1, Qt::DotLine));
            painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
        }
        const QRect r = option.rect;
        // Mark columns get a picture aligned right with a 2-pixel margin. For the 23-pixel Del
        // column at x 0, right() is 22, so the picture starts at 22 - 2 - 16 + 1 = 5 and ends at
        // 20.
        if (index.column() <= kColGood) {
            const QPixmap& picture = MarkPicture(index.column(), index.data(kMarkRole).toBool());
            painter->drawPixmap(r.right() - 2 - picture.width() + 1, r.top() + 1, picture);
        } else {
            // Text columns use the model's foreground colour, with the text cut to the cell width
            // less 4 pixels of padding.
            painter->setPen(index.data(Qt::ForegroundRole).value<QColor>());
            painter->setFont(option.font);
            painter->drawText(r.adjusted(2, 2, -2, 0), Qt::AlignLeft | Qt::AlignTop,
                              option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight,
                                                            r.width() - 4));
            if (index.column() == kColFrom && index.data(kMarkRole).toBool()) {
                painter->setPen(QPen(Qt::red, 2));
                painter->drawLine(r.left(), r.top() + 9, r.right(), r.top() + 9);
            }
        }
        painter->restore();
    }
};

// Bold caption label for the From/To/Subject rows of both windows.
QLabel* Caption(const char* text, QWidget* parent) {
    auto* l = new QLabel(QString::fromLatin1(text), parent);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

}  // namespace

// The six pictures are drawn once, on the first call. Index = column*2, plus 1 when the mark is
// clear. For example, spam (1) clear gives 3, which is DrawMark(1, false). column must be 0 to 2.
const QPixmap& MarkPicture(int column, bool set) {
    static const std::array<QPixmap, 6> pictures = {DrawMark(0, true), DrawMark(0, false),
                                                    DrawMark(1, true), DrawMark(1, false),
                                                    DrawMark(2, true), DrawMark(2, false)};
    return pictures[static_cast<size_t>(column * 2 + (set ? 0 : 1))];
}

// --- HeaderViewer

HeaderViewer::HeaderViewer(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("HDRS"));
    setWindowTitle(QStringLiteral("Preview"));
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    resize(511, 435);

    from_ = new ElidedLabel(this);
    to_ = new ElidedLabel(this);
    subject_ = new ElidedLabel(this);
    text_ = new QPlainTextEdit(this);
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("Close"));
    // accept() closes the dialog whether it was opened with exec() or with show().
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* grid = new QGridLayout;
    const char* captions[] = {"From:", "To:", "Subject:"};
    QLabel* values[] = {from_, to_, subject_};
    const char* names[] = {"LFrom", "LTo", "LSubject"};  // a language file finds them by name
    for (int i = 0; i < 3; ++i) {
        grid->addWidget(Caption(captions[i], this), i, 0);
        // The caption label was just created inside addWidget, so it is fetched back from the grid
        // to set its object name.
        grid->itemAtPosition(i, 0)->widget()->setObjectName(QString::fromLatin1(names[i]));
        grid->addWidget(values[i], i, 1);
    }
    grid->setColumnStretch(1, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(text_, 1);
    layout->addLayout(bottom);
}

// The header labels are filled at once from the stored header with no reply. The body is cleared,
// and a new request number marks this call, so ShowBody can drop replies meant for an earlier one.
void HeaderViewer::LoadPreview(PreviewBoard& board, const PreviewRow& row) {
    const PreviewText head = LoadPreviewText(row.header, std::nullopt);
    from_->SetText(ToQString(head.from));
    to_->SetText(ToQString(head.to));
    subject_->SetText(ToQString(head.subject));
    text_->clear();
    arrived_ = false;
    const uint64_t request = ++request_;
    // Copied into the callback so it does not depend on the grid's row, which CompleteClick
    // clears.
    const Lines header = row.header;
    // The reply comes on the session's thread; the viewer lives as long as the program.
    QPointer<HeaderViewer> self(this);
    // Asks for 15 body lines. The reply arrives on the session's thread and is queued to the
    // viewer's thread. The QPointer check makes a reply that lands after the viewer is gone do
    // nothing.
    const bool asked = board.RequestTop(row.slot, row.number, 15,
                                        [self, request, header](std::optional<Lines> reply) {
                                            QMetaObject::invokeMethod(
                                                self.data(),
                                                [self, request, header, reply] {
                                                    if (self)
                                                        self->ShowBody(request, header, reply);
                                                },
                                                Qt::QueuedConnection);
                                        });
    // The board refused, for example because the session no longer waits. ShowBody runs now with
    // no reply, so BodyArrived still turns true.
    if (!asked)
        ShowBody(request, header, std::nullopt);
}

// Drops stale replies. If LoadPreview for row A got request 1 and row B then got 2, A's late reply
// carries 1 and is ignored. Otherwise the subject is refilled from the header with the reply, and
// CRLF line ends become LF.
void HeaderViewer::ShowBody(uint64_t request, const Lines& header, const std::optional<Lines>& reply) {
    if (request != request_)
        return;  // the answer to an earlier preview
    const PreviewText text = LoadPreviewText(header, reply);
    subject_->SetText(ToQString(text.subject));
    text_->setPlainText(ToQString(text.body).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    arrived_ = true;
}

// --- PreviewModel

PreviewModel::PreviewModel(PreviewGrid& grid, PreviewBoard* board, QObject* parent)
    : QAbstractTableModel(parent), grid_(grid), board_(board) {}

// A flat table: only the invalid root index has rows, so views never see child rows.
int PreviewModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(grid_.Size());
}

int PreviewModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

// True only when there is a board and the row's session has stopped waiting; without a board no
// row is inert. row must be within the grid.
bool PreviewModel::Inert(int row) const {
    return board_ && !board_->Waiting(grid_.Rows()[static_cast<size_t>(row)].slot);
}

QVariant PreviewModel::data(const QModelIndex& index, int role) const {
    // Guards against indexes left over from before a Reset shrank the grid.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const PreviewRow& r = grid_.Rows()[static_cast<size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
                case kColDel:
                    // Mark columns also answer 0 or 1 as text. The delegate paints pictures there
                    // instead, so this text is not drawn.
                    return r.del ? "1" : "0";
                case kColSpam:
                    return r.spam ? "1" : "0";
                case kColGood:
                    return r.good ? "1" : "0";
                case 3:
                    return ToQString(r.from);
                case 4:
                    return ToQString(r.subject);
                case 5:
                    return ToQString(r.size);
                case 6:
                    return ToQString(r.account);
                default:
                    return {};
            }
        case kMarkRole:
            switch (index.column()) {
                case kColDel:
                    return r.del;
                case kColSpam:
                case kColFrom:
                    return r.spam;
                case kColGood:
                    return r.good;
                default:
                    return {};
            }
        // Good wins over the other marks. A row marked both good and spam gets kGood, a row marked
        // only delete gets kMarked, and an unmarked row gets white.
        case Qt::BackgroundRole:
            if (r.good)
                return kGood;
            if (r.del || r.spam)
                return kMarked;
            return QColor(Qt::white);
        // Grey for rows of a session that has gone on takes precedence over the red used for
        // delete or spam.
        case Qt::ForegroundRole:
            if (Inert(index.row()))
                return QColor(Qt::gray);  // its session has gone on: nothing can be deleted
            return (r.del || r.spam) ? QColor(Qt::red) : QColor(Qt::black);
        default:
            return {};
    }
}

QVariant PreviewModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < kColumns)
        return QString::fromLatin1(kTitles[section]);
    return {};
}

// Repaints every cell, because the grid's mark operations may touch any row. It cannot announce
// added or removed rows, which need Reset. On an empty grid nothing is emitted, since index(-1, …)
// would be invalid.
void PreviewModel::RowsChanged() {
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, kColumns - 1));
}

// --- PreviewWindow

PreviewWindow::PreviewWindow(PreviewEnv env, QWidget* parent) : QWidget(parent), env_(std::move(env)) {
    setObjectName(QStringLiteral("PR"));
    setWindowTitle(QStringLiteral("Preview Headers"));
    // CustomizeWindowHint without WindowCloseButtonHint leaves the title bar with no close button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowMaximizeButtonHint);
    resize(706, 551);

    from_ = new ElidedLabel(this);
    to_ = new ElidedLabel(this);
    subject_ = new ElidedLabel(this);
    auto* top = new QGridLayout;
    const char* captions[] = {"From:", "To:", "Subject:"};
    QLabel* values[] = {from_, to_, subject_};
    const char* names[] = {"LFrom", "LTo", "LSubject"};  // a language file finds them by name
    for (int i = 0; i < 3; ++i) {
        top->addWidget(Caption(captions[i], this), i, 0);
        top->itemAtPosition(i, 0)->widget()->setObjectName(QString::fromLatin1(names[i]));
        top->addWidget(values[i], i, 1);
    }
    top->setColumnStretch(1, 1);

    // The model reads grid_ by reference, so it must not outlive this window.
    model_ = new PreviewModel(grid_, env_.board, this);
    view_ = new QTableView(this);
    view_->setObjectName(QStringLiteral("GRID"));
    view_->setModel(model_);
    view_->setItemDelegate(new MarkDelegate(view_));
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->verticalHeader()->hide();
    view_->verticalHeader()->setDefaultSectionSize(18);
    view_->horizontalHeader()->setSectionsClickable(true);
    view_->horizontalHeader()->setHighlightSections(false);
    // As designed, or as wide as the title in this font.
    const QFontMetrics titles(view_->horizontalHeader()->font());
    for (int c = 0; c < kColumns; ++c) {
        view_->setColumnWidth(
            c,
            std::max(kWidths[c], titles.horizontalAdvance(QString::fromLatin1(kTitles[c])) + 12));
    }
    // The subject takes what the other columns leave, so every column stays in view.
    view_->horizontalHeader()->setSectionResizeMode(4, QHeaderView::Stretch);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);

    menu_ = new QMenu(this);
    // Adds a menu action with an object name, so it can be found by name, and runs action when it
    // is triggered.
    const auto item = [this](const char* name, const char* caption, auto action) {
        QAction* a = menu_->addAction(QString::fromLatin1(caption));
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, action);
        return a;
    };
    // Turns a whole-grid PreviewGrid operation into a menu handler that applies it and then
    // repaints every row.
    const auto marks = [this](void (PreviewGrid::*change)()) {
        return [this, change] {
            (grid_.*change)();
            model_->RowsChanged();
        };
    };
    item("Preview", "Preview", [this] { PreviewCurrent(); });
    menu_->addSeparator();
    item("AllAsGood", "All As Good", marks(&PreviewGrid::AllAsGood));
    item("AllAsSpam", "All As Spam", marks(&PreviewGrid::AllAsSpam));
    item("AllToDelete", "All To Delete", marks(&PreviewGrid::AllToDelete));
    item("UncheckAll", "Uncheck All", marks(&PreviewGrid::UncheckAll));
    menu_->addSeparator();
    item("UncheckedAsGood", "Unchecked As Good", marks(&PreviewGrid::UncheckedAsGood));
    item("UncheckedAsSpam", "Unchecked As Spam", marks(&PreviewGrid::UncheckedAsSpam));
    item("UncheckedToDelete", "Unchecked To Delete", marks(&PreviewGrid::UncheckedToDelete));
    menu_->addSeparator();
    item("Apply", "Apply", [this] { CompleteClick(); });
    connect(view_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { menu_->popup(view_->viewport()->mapToGlobal(at)); });

    headers_ = new QTreeWidget(this);
    headers_->setObjectName(QStringLiteral("Header"));
    headers_->setRootIsDecorated(false);
    headers_->setHeaderLabels({QStringLiteral("Header"), QStringLiteral("Value")});
    headers_->setColumnWidth(0, 150);
    headers_->setColumnWidth(1, 540);
    plant_ = new QPlainTextEdit(this);
    plant_->setObjectName(QStringLiteral("PlantHeader"));
    plant_->setReadOnly(true);
    plant_->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* tabs = new QTabWidget(this);
    tabs->addTab(headers_, QStringLiteral("Header"));
    tabs->addTab(plant_, QStringLiteral("Plant Header"));

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(view_);
    splitter->addWidget(tabs);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);

    auto* bottom = new QHBoxLayout;
    const char* legend[] = {"Delete From Server", "Report As Spam", "Add to White List"};
    // The legend shows the three set pictures in column order, labelled LLegend0 to LLegend2.
    for (int c = 0; c < 3; ++c) {
        auto* picture = new QLabel(this);
        picture->setPixmap(MarkPicture(c, true));
        bottom->addWidget(picture);
        auto* caption = new QLabel(QString::fromLatin1(legend[c]), this);
        caption->setObjectName(QStringLiteral("LLegend%1").arg(c));
        bottom->addWidget(caption);
        bottom->addSpacing(10);
    }
    bottom->addStretch(1);
    auto* preview = new QPushButton(QStringLiteral("Preview"), this);
    preview->setObjectName(QStringLiteral("PreviewButton"));
    apply_ = new QPushButton(QStringLiteral("Apply"), this);
    apply_->setObjectName(QStringLiteral("ApplyButton"));
    bottom->addWidget(preview);
    bottom->addWidget(apply_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(splitter, 1);
    layout->addLayout(bottom);

    viewer_ = new HeaderViewer(this);

    // A single click toggles a mark in the mark columns; see CellReleased.
    connect(view_, &QTableView::clicked, this, [this](const QModelIndex& i) { CellReleased(i); });
    connect(view_, &QTableView::doubleClicked, this, [this] { PreviewCurrent(); });
    // Only the three mark titles react, through grid_.ClickTitle; clicks on the other titles
    // change nothing.
    connect(view_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
        if (column <= kColGood) {
            grid_.ClickTitle(column);
            model_->RowsChanged();
        }
    });
    // Moving to another row refills the labels and, unless Apply is running, the header panes.
    connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { RowChosen(current.row()); });
    connect(preview, &QPushButton::clicked, this, [this] { PreviewCurrent(); });
    connect(apply_, &QPushButton::clicked, this, [this] { CompleteClick(); });

    // The timer keeps running while the window is hidden, because its job is to bring the hidden
    // window up.
    timer_.setInterval(kTimerMs);
    connect(&timer_, &QTimer::timeout, this, [this] { Timer1Timer(); });
    timer_.start();
}

PreviewWindow::~PreviewWindow() = default;

void PreviewWindow::AppendBox(const PreviewBatch& batch) {
    // Only while hidden are finished sessions' rows dropped; a visible window keeps every row the
    // user is looking at.
    if (isHidden() && env_.board) {
        // Rows left by a close without "Apply": their sessions have gone on.
        grid_.DropRows([this](const PreviewRow& r) { return !env_.board->Waiting(r.slot); });
    }
    // Rows are added, so the model must be reset rather than sent a dataChanged signal.
    grid_.Append(batch, CurrentLocale().decimalSeparator);
    model_->Reset();
}

void PreviewWindow::Timer1Timer() {
    // Acts only while the window is hidden, a board exists and it reports sessions pending.
    if (!isHidden() || !env_.board || !env_.board->Pending())
        return;
    const auto& rows = grid_.Rows();
    const bool waitingRows = std::any_of(rows.begin(), rows.end(), [this](const PreviewRow& r) {
        return env_.board->Waiting(r.slot);
    });
    // Sessions pending with none of their rows in the grid do not bring the window up.
    if (!waitingRows)
        return;
    // Centres the window, keeps it on screen and raises it, so a waiting login is noticed.
    CentreOnScreen(*this);
    KeepWithinScreen(*this);
    BringToFront(*this);
}

void PreviewWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Lets the owner change the program's title while the preview is showing; hideEvent puts it
    // back.
    emit appTitle(QStringLiteral("OBX Preview"));
}

void PreviewWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    emit appTitle(QStringLiteral("OBX"));
}

// CompleteClick's close() also arrives here, after it has already released the sessions itself.
void PreviewWindow::closeEvent(QCloseEvent* event) {
    // Every waiting session goes on; the marks are not acted on.
    if (env_.board)
        env_.board->ReleaseAll();
    event->accept();
}

void PreviewWindow::CellReleased(const QModelIndex& index) {
    if (!index.isValid())
        return;
    // Only the three mark columns toggle; other columns just select the row.
    if (index.column() <= kColGood)
        grid_.ClickMark(static_cast<size_t>(index.row()), index.column());
    // The current cell moves to the From column of the same row, so currentRowChanged fires only
    // when the row actually changes.
    view_->setCurrentIndex(model_->index(index.row(), kColFrom));
    // Repaints all rows, since ClickMark may change marks on rows other than the one clicked.
    model_->RowsChanged();
}

void PreviewWindow::RowChosen(int row) {
    if (row < 0 || row >= static_cast<int>(grid_.Size()))
        return;
    const PreviewRow& r = grid_.Rows()[static_cast<size_t>(row)];
    from_->SetText(ToQString(r.from));
    to_->SetText(ToQString(r.toAddress));
    subject_->SetText(ToQString(r.subject));
    // apply_ is disabled only inside CompleteClick, so row changes caused by clearing the grid
    // there leave the header panes empty.
    if (!apply_->isEnabled())
        return;
    std::string raw;
    for (const auto& line : r.header) raw += line + "\n";
    plant_->setPlainText(ToQString(raw));
    headers_->clear();
    MessageHeader message;
    message.LoadFromValue(r.header);
    // Each value line is split at its first '='. "Subject=a=b" becomes name "Subject" and value
    // "a=b"; a line with no '=' becomes a name with an empty value.
    for (const std::string& line : message.Values().lines()) {
        const size_t eq = line.find('=');
        auto* item = new QTreeWidgetItem(headers_);
        item->setText(0, ToQString(line.substr(0, eq)));
        item->setText(1, eq == std::string::npos ? QString() : ToQString(line.substr(eq + 1)));
    }
}

void PreviewWindow::PreviewCurrent() {
    const QModelIndex current = view_->currentIndex();
    // Needs a current row and a board, since the body is fetched through the board.
    if (!current.isValid() || !env_.board || current.row() >= static_cast<int>(grid_.Size()))
        return;
    viewer_->LoadPreview(*env_.board, grid_.Rows()[static_cast<size_t>(current.row())]);
    KeepWithinScreen(*viewer_);
    // Modal by default, so exec() blocks until the viewer closes; tests switch to show().
    if (viewerModal_)
        viewer_->exec();
    else
        viewer_->show();
}

void PreviewWindow::CompleteClick() {
    for (ElidedLabel* l : {from_, to_, subject_}) l->SetText(QString());
    apply_->setEnabled(false);
    std::string failure;
    // A failure is kept and reported only at the end, so the deletions and the release below still
    // happen.
    try {
        ApplyPreview(grid_.Rows(), *env_.lists, env_.obxFolder(),
                     env_.claimsFolder ? env_.claimsFolder() : std::filesystem::path(),
                     Clock::Now(), CurrentLocale().decimalSeparator);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // The deletions before the release: each session carries them out on its own
    // connection before its wait ends.
    if (env_.board) {
        // Groups the deletions by session. Rows of slot 7 numbered 2 and 5 plus slot 9 number 1
        // give two requests: 7 with {2, 5} and 9 with {1}.
        std::map<uint64_t, std::vector<int>> deletions;
        for (const PreviewRow& r : grid_.Rows())
            if (r.del)
                deletions[r.slot].push_back(r.number);
        for (auto& [slot, numbers] : deletions)
            env_.board->RequestDelete(slot, numbers, [](std::vector<int>) {});
        // Released after the deletion requests, so each session has them before its wait ends.
        env_.board->ReleaseAll();
    }
    // Brings the claims monitor's next run to 2000 ms.
    if (env_.shortenClaimsTimer)
        env_.shortenClaimsTimer(2000);
    grid_.Clear();
    model_->Reset();
    plant_->clear();
    headers_->clear();
    apply_->setEnabled(true);
    // Closing also runs closeEvent. The error box comes after the window has gone.
    close();
    if (!failure.empty())
        Windows().MessageBox(failure, MsgKind::Error, MsgButtons::Ok);
}

}  // namespace obx
