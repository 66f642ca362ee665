/*
 * Shows the event log in a window: a table of the filtered events, the full text of the selected
 * one and a check list of the kinds to show. LogTableModel holds the rows with their running
 * numbers and answers the table's requests for text, icons, colours and bold rows. EventLogWindow
 * builds a window of fixed size, with column widths measured from the font and the locale's
 * formats. Each show re-reads the LOGVIEW kind flags from the settings, hands them to the EventLog
 * and reloads the rows. Ticking or clearing a kind writes LOGVIEW and reloads at once. Clearing,
 * exporting and printing are driven by the buttons; export reads the whole log file, while
 * printing uses only the rows in the model.
 */
#include "eventlog/ui/event_log_window.h"

#include <algorithm>
#include <filesystem>

#include <QHBoxLayout>
#include <QHeaderView>
#include <QListWidget>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include "eventlog/event_log.h"
#include "eventlog/log_export.h"
#include "platform/locale.h"
#include "platform/ole_date.h"
#include "platform/qt/text_boundary.h"
#include "platform/text_file.h"
#include "platform/ui/app_title.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/pictures.h"
#include "platform/ui/window_placement.h"

namespace obx {
namespace {

constexpr const char* kKindNames[kShownEventKinds] = {
    "Start program", "Stop program", "Get mail",     "Stop spam", "POP3 connect",
    "Connect error", "Send Report",  "Rules update", "System"};
constexpr const char* kLogStarted = "Event Log started";
constexpr int kColumnWidths[LogTableModel::ColumnCount] = {20, 40, 70, 60, 355};

// The widths of the columns, widened where the font and the locale's formats need more
// room than they give, so no date or time is ever cut.
int ColumnWidth(int column, const QFontMetrics& metrics) {
    // The same fixed stamp is formatted with the current locale's patterns and measured, so the
    // width follows the locale rather than the stored values.
    const OleDate widest = EncodeDateTime(2028, 12, 28, 23, 58, 58);
    int need = 0;
    if (column == LogTableModel::EvnDate)
        need = metrics.horizontalAdvance(
            ToQString(FormatDateTimePattern(widest, CurrentLocale().shortDateFormat)));
    else if (column == LogTableModel::EvnTime)
        need = metrics.horizontalAdvance(
            ToQString(FormatDateTimePattern(widest, CurrentLocale().longTimeFormat)));
    else if (column == LogTableModel::Num)
        need = metrics.horizontalAdvance(QStringLiteral("00000"));
    // Adds 12 pixels of padding and never goes below the designed width: a date measuring 58
    // pixels gives max(40, 70) = 70.
    return std::max(kColumnWidths[column], need + 12);
}

QColor Colour(int kind) {
    const uint32_t rgb = RowColour(kind);
    // Unpacks the 0xRRGGBB value from RowColour, so the grid, the print document and the HTML
    // export share one palette.
    return QColor((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
}

}  // namespace

int LogTableModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int LogTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QString LogTableModel::DateText(const Row& r) const {
    return r.row.date
               ? ToQString(FormatDateTimePattern(*r.row.date, CurrentLocale().shortDateFormat))
               : QString();
}

QString LogTableModel::TimeText(const Row& r) const {
    return r.row.time
               ? ToQString(FormatDateTimePattern(*r.row.time, CurrentLocale().longTimeFormat))
               : QString();
}

QVariant LogTableModel::data(const QModelIndex& index, int role) const {
    // Rows past the end give an empty value.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row& r = rows_[static_cast<size_t>(index.row())];
    const int kind = KindNumber(r.row.kind);
    switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
                case Num:
                    return r.num;
                case EvnDate:
                    return DateText(r);
                case EvnTime:
                    return TimeText(r);
                case Caption:
                    return ToQString(r.row.caption);
                default:
                    return {};
            }
        case Qt::DecorationRole:
            // Icons are loaded on the first request for one rather than at construction;
            // const_cast is needed because data() is const.
            if (index.column() == Icon && kind >= 0 && kind < kShownEventKinds) {
                auto* self = const_cast<LogTableModel*>(this);
                if (!iconsLoaded_) {
                    for (int k = 0; k < kShownEventKinds; ++k)
                        self->icons_[k] =
                            QIcon(ResourcePath(QStringLiteral("res/kind%1.png").arg(k)));
                    self->iconsLoaded_ = true;
                }
                return icons_[kind];
            }
            return {};
        case Qt::ToolTipRole:
            if (index.column() == Icon && kind >= 0 && kind < kShownEventKinds)
                return QString::fromLatin1(kKindNames[kind]);
            if (index.column() == Caption)
                return PlainToolTip(ToQString(r.row.caption));
            return {};
        case Qt::BackgroundRole:
            // Every row gets a background, white for kinds with no colour, and black text
            // (ForegroundRole) keeps it readable on any of them.
            return Colour(kind);
        case Qt::ForegroundRole:
            return QColor(Qt::black);
        case Qt::FontRole:
            if (RowBold(kind)) {
                QFont f;
                f.setBold(true);
                return f;
            }
            return {};
        case Qt::UserRole:
            // UserRole hands out the raw kind number for callers that need it.
            return kind;
        default:
            return {};
    }
}

QVariant LogTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const titles[ColumnCount] = {" ", "N", "Date", "Time", "Description"};
    return QString::fromLatin1(titles[section]);
}

void LogTableModel::Reload(const std::vector<LogRow>& rows) {
    beginResetModel();
    rows_.clear();
    // Numbering restarts at 1 on every reload.
    next_ = 1;
    for (const LogRow& row : rows) rows_.push_back({next_++, row});
    endResetModel();
}

void LogTableModel::Append(const LogRow& row) {
    const int at = rowCount();
    beginInsertRows({}, at, at);
    // Appended rows continue from next_; Clear does not reset it, so rows added after a Clear
    // continue the old numbering until the next Reload.
    rows_.push_back({next_++, row});
    endInsertRows();
}

void LogTableModel::Clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}

EventLogWindow::EventLogWindow(EventLog& log, SettingsAccess settings)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      log_(log),
      settings_(std::move(settings)) {
    setObjectName(QStringLiteral("LG"));
    setWindowTitle(QStringLiteral("Ombrix - Event log"));

    grid_ = new QTableView(this);
    grid_->setObjectName(QStringLiteral("LOG"));
    grid_->setModel(&model_);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    grid_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    grid_->setWordWrap(true);
    grid_->setShowGrid(true);
    grid_->verticalHeader()->setVisible(false);
    grid_->verticalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grid_->verticalHeader()->setDefaultSectionSize(grid_->fontMetrics().height() + 6);
    grid_->horizontalHeader()->setStretchLastSection(false);
    grid_->horizontalHeader()->setMinimumSectionSize(16);
    // Measured in bold: the rows of stopped mail are.
    QFont bold = grid_->font();
    bold.setBold(true);
    for (int c = 0; c < LogTableModel::ColumnCount; ++c) {
        grid_->setColumnWidth(c, ColumnWidth(c, QFontMetrics(bold)));
        grid_->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Fixed);
    }
    grid_->setIconSize(QSize(16, 16));
    // Selected rows keep their colours readable.
    grid_->setStyleSheet(
        QStringLiteral("QTableView::item:selected { color: black; background: #d8d8ff; }"));
    // Moving the current row puts its full caption into the memo below the grid.
    connect(grid_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &EventLogWindow::ShowCurrent);
    // Rows inserted by Append get their wrapped height; LoadLog resizes all rows after a reset.
    connect(&model_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                for (int r = first; r <= last; ++r) grid_->resizeRowToContents(r);
            });

    memo_ = new QTextEdit(this);
    memo_->setObjectName(QStringLiteral("Memo"));
    memo_->setReadOnly(true);
    memo_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont memoFont = memo_->font();
    memoFont.setPointSizeF(memoFont.pointSizeF() + 1.5);
    memo_->setFont(memoFont);
    memo_->setTextColor(QColor(128, 0, 0));
    memo_->setStyleSheet(QStringLiteral("color: #800000;"));

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("Splitter"));
    splitter->addWidget(grid_);
    splitter->addWidget(memo_);
    splitter->setSizes({360, 80});

    view_ = new QListWidget(this);
    view_->setObjectName(QStringLiteral("View"));
    for (const char* name : kKindNames) {
        auto* item = new QListWidgetItem(QString::fromLatin1(name), view_);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }
    // The kind list's height fits every kind without scrolling, plus its frame.
    view_->setFixedHeight(view_->sizeHintForRow(0) * kShownEventKinds + 2 * view_->frameWidth() +
                          4);
    // Item indexes match the positions in LOGVIEW and in kKindNames.
    connect(view_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        ViewChanged(view_->row(item), item->checkState() == Qt::Checked);
    });

    auto button = [this](const char* name, const char* caption) {
        auto* b = new QPushButton(QString::fromLatin1(caption), this);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    QPushButton* clear = button("BClear", "Clear log");
    QPushButton* save = button("BSave", "Save log");
    QPushButton* print = button("BPrint", "Print");
    QPushButton* close = button("BClose", "CLOSE");
    connect(clear, &QPushButton::clicked, this, &EventLogWindow::ClearClick);
    connect(save, &QPushButton::clicked, this, &EventLogWindow::SaveClick);
    connect(print, &QPushButton::clicked, this, &EventLogWindow::PrintClick);
    connect(close, &QPushButton::clicked, this, &QWidget::hide);

    auto* right = new QVBoxLayout;
    right->addWidget(view_);
    right->addSpacing(12);
    right->addWidget(clear);
    right->addWidget(save);
    right->addWidget(print);
    right->addStretch();
    right->addWidget(close);
    auto* all = new QHBoxLayout(this);
    all->addWidget(splitter, 1);
    all->addLayout(right);

    // The splitter's width is the sum of the column widths plus the frame and the scroll bar,
    // because horizontal scrolling is off. The window adds the 160-pixel list, the spacing and the
    // margins and is fixed at 480 pixels high.
    int gridWidth = 2 * grid_->frameWidth() + grid_->verticalScrollBar()->sizeHint().width();
    for (int c = 0; c < LogTableModel::ColumnCount; ++c) gridWidth += grid_->columnWidth(c);
    splitter->setFixedWidth(gridWidth);
    view_->setFixedWidth(160);
    setFixedSize(gridWidth + 160 + 3 * all->spacing() + all->contentsMargins().left() +
                     all->contentsMargins().right(),
                 480);
    CentreOnScreen(*this);
    // Called last, since it needs the grid, the memo and the model already set up.
    LoadLog();
}

void EventLogWindow::Open() {
    if (!isVisible()) {
        // Fitting and placing happen only when the window is hidden; a visible window is just
        // raised and activated.
        FitScreen();
        KeepWithinScreen(*this);
        show();
    }
    raise();
    activateWindow();
}

void EventLogWindow::FitScreen() {
    // excess is how many pixels the window is wider than the room on screen; nothing changes when
    // it fits.
    int excess = width() - RoomOnScreen(*this).width();
    auto* splitter = findChild<QSplitter*>(QStringLiteral("Splitter"));
    if (excess <= 0 || !splitter)
        return;
    // A screen narrower than the window as designed: the kind list gives up its spare
    // room first, then the description column.
    const int viewNeeds = view_->sizeHintForColumn(0) + 2 * view_->frameWidth() + 8;
    // The list gives up only the part of its width above what its longest entry needs, and never
    // more than the excess.
    const int viewLess = std::clamp(view_->width() - viewNeeds, 0, excess);
    view_->setFixedWidth(view_->width() - viewLess);
    excess -= viewLess;
    const int was = grid_->columnWidth(LogTableModel::Caption);
    // The caption column keeps at least 150 pixels: with was = 355 and excess 100 it loses 100,
    // and with excess 300 it loses 205. The splitter and the window shrink by the same amounts.
    const int captionLess = was - std::max(150, was - excess);
    grid_->setColumnWidth(LogTableModel::Caption, was - captionLess);
    splitter->setFixedWidth(splitter->width() - captionLess);
    setFixedSize(width() - viewLess - captionLess, height());
}

void EventLogWindow::AddRow(const LogRow& row) {
    model_.Append(row);
    // Scrolling to the new row happens only while the window is visible; showEvent reloads and
    // scrolls anyway.
    if (isVisible())
        grid_->scrollToBottom();
}

void EventLogWindow::LoadLog() {
    std::vector<LogRow> rows;
    try {
        rows = log_.LoadLog();
    } catch (const std::exception&) {
        // A log that cannot be read shows empty; the file stays as it is.
    }
    model_.Reload(rows);
    // Rows are sized after the reset, since a reset does not emit rowsInserted.
    grid_->resizeRowsToContents();
    grid_->scrollToBottom();
    // Brings the memo in line with whatever row is current after the reset.
    ShowCurrent();
}

void EventLogWindow::SyncView() {
    const std::string flags = settings_.get().LOGVIEW;
    // Setting check states emits itemChanged; syncing_ makes ViewChanged ignore those echoes
    // instead of writing LOGVIEW back and reloading.
    syncing_ = true;
    for (int i = 0; i < view_->count(); ++i) {
        const bool on =
            static_cast<size_t>(i) < flags.size() ? flags[static_cast<size_t>(i)] == '1' : true;
        view_->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    }
    syncing_ = false;
    log_.SetLogView(flags);
}

void EventLogWindow::ViewChanged(int index, bool checked) {
    if (syncing_ || index < 0)
        return;
    std::string flags;
    settings_.change([&](Settings& s) {
        // A short value reads as all shown past its end.
        if (s.LOGVIEW.size() <= static_cast<size_t>(index))
            s.LOGVIEW.resize(static_cast<size_t>(index) + 1, '1');
        s.LOGVIEW[static_cast<size_t>(index)] = checked ? '1' : '0';
        flags = s.LOGVIEW;
    });
    // The copy taken inside the change callback is handed to the EventLog, and the rows are
    // reloaded so the grid shows the new filter.
    log_.SetLogView(flags);
    LoadLog();
}

void EventLogWindow::ShowCurrent() {
    const QModelIndex current = grid_->currentIndex();
    if (!current.isValid()) {
        memo_->clear();
        return;
    }
    // The memo takes the model's caption text for the current row, whatever column is current.
    memo_->setPlainText(model_.index(current.row(), LogTableModel::Caption).data().toString());
}

void EventLogWindow::ClearClick() {
    // The grid is emptied before the log is cleared. The log's Clear call is given a System kind
    // and kLogStarted; a failure is shown in a message box.
    model_.Clear();
    try {
        log_.Clear(EventKind::System, kLogStarted);
    } catch (const std::exception& e) {
        CurrentDialogs().MessageBox(this, QString::fromLocal8Bit(e.what()), MsgKind::Error,
                                    MsgButtons::Ok);
    }
    memo_->clear();
}

void EventLogWindow::SaveClick() {
    const std::filesystem::path file = log_.FilePath();
    std::error_code ec;
    // Nothing happens when the log file does not exist; an empty name means the dialog was
    // cancelled.
    if (!std::filesystem::exists(file, ec))
        return;
    const QString name = CurrentDialogs().SaveFileName(
        this, QStringLiteral("Save Event log"), QStringLiteral("CSV (*.csv);;HTML (*.html)"));
    if (name.isEmpty())
        return;
    const std::filesystem::path target = PathFromQString(name);
    try {
        const auto bytes = ReadFileBytes(file);
        if (!bytes)
            throw std::runtime_error("Cannot read " + file.string());
        // Exports every line of the file, not just the kinds shown. The format follows the chosen
        // extension, and any extension other than .csv or .html gives plain text. SoftPage is
        // passed as the page to link to.
        WriteFileAtomic(target, ExportLog(SplitLines(*bytes), ExportFormatFor(target.native()),
                                          CurrentLocale(), settings_.get().SoftPage));
    } catch (const std::exception& e) {
        CurrentDialogs().MessageBox(this, QString::fromLocal8Bit(e.what()), MsgKind::Error,
                                    MsgButtons::Ok);
    }
}

void EventLogWindow::RenderPrintDocument(QTextDocument& doc) const {
    QString html = QStringLiteral(
        "<html><body style=\"font-family:Arial\">"
        "<p align=center style=\"font-family:Arial; font-size:14pt; font-weight:bold; "
        "color:#800000\">OMBRIX</p>"
        "<p style=\"font-size:8pt\">&nbsp;</p>"
        "<table border=1 cellspacing=0 cellpadding=2 width=\"100%\" style=\"font-family:Arial\">"
        "<tr><th width=\"6%\">N</th><th width=\"14%\">Date</th><th width=\"12%\">Time</th>"
        "<th width=\"68%\">Description</th></tr>");
    // Built from the model's rows, so the print shows only the kinds currently ticked, in grid
    // order, with captions HTML-escaped.
    for (const auto& r : model_.Rows()) {
        const int kind = KindNumber(r.row.kind);
        const QString bold =
            RowBold(kind) ? QStringLiteral(" style=\"font-weight:bold\"") : QString();
        html +=
            QStringLiteral("<tr bgcolor=\"%1\"%2><td>%3</td><td>%4</td><td>%5</td><td>%6</td></tr>")
                .arg(Colour(kind).name(), bold, QString::number(r.num), model_.DateText(r),
                     model_.TimeText(r), ToQString(r.row.caption).toHtmlEscaped());
    }
    html += QStringLiteral("</table></body></html>");
    doc.setHtml(html);
}

void EventLogWindow::PrintClick() {
    // The icon column is hidden for as long as the modal preview runs and shown again after exec
    // returns.
    grid_->setColumnHidden(LogTableModel::Icon, true);
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageMargins(QMarginsF(2, 2, 2, 2), QPageLayout::Millimeter);
    QPrintPreviewDialog preview(&printer, this);
    preview.setObjectName(QStringLiteral("PrintPreview"));
    // The document is rebuilt on every paint request and sized to the printer's page in points.
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* p) {
        QTextDocument doc;
        RenderPrintDocument(doc);
        doc.setPageSize(p->pageRect(QPrinter::Point).size());
        doc.print(p);
    });
    preview.exec();
    grid_->setColumnHidden(LogTableModel::Icon, false);
}

void EventLogWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each show re-applies LOGVIEW before reloading, so the check list and the EventLog's filter
    // match the settings.
    SyncView();
    LoadLog();
    AppTitle::Set(QStringLiteral("OBX EventLog"));
}

void EventLogWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Restores the title that the show event replaced.
    AppTitle::Restore();
}

}  // namespace obx
