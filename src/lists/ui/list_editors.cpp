/*
 * Shows a personal white or black list as a table dialog, lets the user change its rows, and
 * writes them back on "OK". `rows_` is the model: row i of the table always shows `rows_[i]`, and
 * every change goes through both. `Execute` calls the derived `Load`, fills the table and runs the
 * dialog through `runModal`; "OK" calls the derived `Save` and closes only if it succeeds. The
 * derived constructors must call `Build` before anything touches `table_` or the buttons, and then
 * wire "Add" and "Edit" themselves. `ReloadList` refreshes the proxy's copy from the file on its
 * own, outside any editor.
 */
#include "lists/ui/list_editors.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "lists/list_editor.h"
#include "lists/list_files.h"
#include "lists/ui/list_dialogs.h"
#include "platform/clock.h"
#include "platform/qt/text_boundary.h"
#include "platform/window_port.h"

namespace obx {

namespace {

// Icon 0 an address (an envelope), icon 1 a domain (a globe).
QIcon KindIcon(EntryKind kind) {
    // Built once, on the first call, as function-local statics, so a QApplication must exist by
    // then for QPixmap to work.
    static const QIcon icons[2] = {[] {
                                       QPixmap p(16, 16);
                                       p.fill(Qt::transparent);
                                       QPainter g(&p);
                                       g.setRenderHint(QPainter::Antialiasing);
                                       g.setPen(QPen(QColor(0x30, 0x50, 0x90), 1));
                                       g.setBrush(QColor(0xF4, 0xF0, 0xD8));
                                       g.drawRect(QRectF(1.5, 3.5, 13, 9));
                                       g.drawLine(QPointF(1.5, 3.5), QPointF(8, 9));
                                       g.drawLine(QPointF(14.5, 3.5), QPointF(8, 9));
                                       return QIcon(p);
                                   }(),
                                   [] {
                                       QPixmap p(16, 16);
                                       p.fill(Qt::transparent);
                                       QPainter g(&p);
                                       g.setRenderHint(QPainter::Antialiasing);
                                       g.setPen(QPen(QColor(0x20, 0x70, 0x40), 1));
                                       g.setBrush(QColor(0xD0, 0xEC, 0xF8));
                                       g.drawEllipse(QRectF(1.5, 1.5, 13, 13));
                                       g.setBrush(Qt::NoBrush);
                                       g.drawEllipse(QRectF(5, 1.5, 6, 13));
                                       g.drawLine(QPointF(1.5, 8), QPointF(14.5, 8));
                                       return QIcon(p);
                                   }()};
    // Every kind other than Domain gets icon 0.
    return icons[kind == EntryKind::Domain ? 1 : 0];
}

}  // namespace

// --- ListEditor

ListEditor::ListEditor(ListEditorEnv env, const char* appTitle, QWidget* parent)
    : QDialog(parent), env_(std::move(env)), appTitle_(appTitle) {
    // Keeps only the close button in the title bar.
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    // This is the default. It is a public member so tests can answer the question without a
    // dialog. The field opens with the last search text.
    askText = [this](const std::string& last) -> std::optional<std::string> {
        bool ok = false;
        const QString text = QInputDialog::getText(this, QStringLiteral("Find address or host"),
                                                   QStringLiteral("&Text to find:"),
                                                   QLineEdit::Normal, ToQString(last), &ok);
        // Cancel gives nullopt. An empty but accepted text comes back as "", which `Find` ignores.
        if (!ok)
            return std::nullopt;
        return FromQString(text);
    };
    // Returns QDialog::Accepted or Rejected, which the callers compare against.
    runModal = [](QDialog& dialog) { return dialog.exec(); };
}

void ListEditor::Build(const QStringList& columns, const std::vector<int>& widths, bool multiSelect,
                       const std::vector<QPushButton*>& extraButtons) {
    // Column 0 is the icon column, so text column i sits at table column i+1 and `widths[i]` sizes
    // column i+1. Columns with no width keep the default, and the last one stretches.
    table_ = new QTableWidget(0, static_cast<int>(columns.size()) + 1, this);
    table_->setObjectName(QStringLiteral("List"));
    QStringList titles{QString()};
    titles << columns;
    table_->setHorizontalHeaderLabels(titles);
    table_->setColumnWidth(0, 25);
    for (size_t i = 0; i < widths.size(); ++i)
        table_->setColumnWidth(static_cast<int>(i) + 1, widths[i]);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->horizontalHeader()->setHighlightSections(false);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setDefaultSectionSize(20);
    table_->setShowGrid(true);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(multiSelect ? QAbstractItemView::ExtendedSelection
                                         : QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Copies the active highlight into the inactive one, so the selected row looks the same while
    // a button or a child dialog has focus.
    QPalette palette = table_->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    table_->setPalette(palette);

    add_ = ListButton("Add", "Add", this);
    edit_ = ListButton("Edit", "Edit", this);
    delete_ = ListButton("Delete", "Delete", this);
    auto* find = ListButton("Find", "Find", this);
    findNext_ = ListButton("FindNext", "Find Next", this);
    auto* ok = ListButton("OK", "OK", this);
    auto* cancel = ListButton("Cancel", "Cancel", this);
    // Enter presses OK, which goes through `OkClick`, so a failed save keeps the dialog open.
    ok->setDefault(true);

    // `UpdateButtons` is virtual. `Build` runs from the derived constructor's body, so the derived
    // rule already applies here and at the end of `Build`.
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    connect(delete_, &QPushButton::clicked, this, [this] { DeleteSelected(); });
    connect(find, &QPushButton::clicked, this, [this] { Find(); });
    connect(findNext_, &QPushButton::clicked, this, [this] { FindNextText(); });
    connect(ok, &QPushButton::clicked, this, [this] { OkClick(); });
    // Cancel skips `Save`, so the file and the proxy's copy keep their state and the edits in
    // `rows_` are lost.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // "Add" and "Edit" get no handler here: each derived editor connects them after `Build`, using
    // its own dialogs.
    auto* right = new QVBoxLayout;
    for (QPushButton* b : {add_, edit_, delete_}) right->addWidget(b);
    for (QPushButton* b : extraButtons) right->addWidget(b);
    right->addSpacing(12);
    right->addWidget(find);
    right->addWidget(findNext_);
    right->addStretch(1);
    right->addWidget(ok);
    right->addWidget(cancel);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(table_, 1);
    layout->addLayout(right);
    UpdateButtons();
}

// Searches the dialog's children recursively by object name and gives null when none matches.
QPushButton* ListEditor::ButtonNamed(const char* name) const {
    return findChild<QPushButton*>(QString::fromLatin1(name));
}

// `Load` runs before anything is shown. If it throws, the dialog never opens and `rows_` stays
// unfilled.
bool ListEditor::Execute() {
    try {
        Load();
    } catch (const std::exception& e) {
        // Opened on a list that could not be read, OK would write it over.
        Windows().MessageBox(e.what(), MsgKind::Error, MsgButtons::Ok);
        return false;
    }
    emit appTitle(QString::fromLatin1(appTitle_));
    Fill();
    // `lastSearch_` survives between runs, but "Find Next" only becomes usable again after a new
    // "Find".
    findNext_->setEnabled(false);
    const bool ok = runModal(*this) == QDialog::Accepted;
    // The application title goes back to "OBX" however the dialog closed.
    emit appTitle(QStringLiteral("OBX"));
    return ok;
}

// Rebuilds the whole table from `rows_`. `setRowCount` drops or adds rows to match the count
// before each row is refilled.
void ListEditor::Fill() {
    table_->clearSelection();
    table_->setRowCount(static_cast<int>(rows_.size()));
    for (size_t i = 0; i < rows_.size(); ++i) FillRow(static_cast<int>(i), rows_[i]);
    UpdateButtons();
}

// Column 0 carries only the kind icon and column 1 the value. `BlackListEditor` adds its date
// column through the override.
void ListEditor::FillRow(int row, const ListEntry& entry) {
    auto* icon = new QTableWidgetItem(KindIcon(entry.kind), QString());
    table_->setItem(row, 0, icon);
    table_->setItem(row, 1, new QTableWidgetItem(ToQString(entry.value)));
}

// Appends to `rows_` and then adds one table row, so both keep the same length and the same index.
void ListEditor::AppendRow(ListEntry entry) {
    rows_.push_back(std::move(entry));
    const int row = table_->rowCount();
    table_->setRowCount(row + 1);
    FillRow(row, rows_.back());
}

// Sorted ascending, so `front()` is the topmost selected row and `DeleteSelected` can walk the
// list backwards.
std::vector<int> ListEditor::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Base rule: Edit and Delete are enabled when at least one row is selected.
void ListEditor::UpdateButtons() {
    const bool any = !SelectedRows().empty();
    edit_->setEnabled(any);
    delete_->setEnabled(any);
}

// Deletes from the highest index down so the lower indices stay valid. With rows 1 and 3 selected,
// 3 goes first and then 1. Going upward would delete what was row 4 at index 3.
void ListEditor::DeleteSelected() {
    const std::vector<int> selected = SelectedRows();
    for (auto it = selected.rbegin(); it != selected.rend(); ++it) {
        rows_.erase(rows_.begin() + *it);
        table_->removeRow(*it);
    }
    // Nothing is selected afterwards (the view would select a neighbour).
    table_->clearSelection();
    UpdateButtons();
}

// A cancel or an empty text leaves the last search and "Find Next" as they were.
void ListEditor::Find() {
    const auto text = askText(lastSearch_);
    if (!text || text->empty())
        return;
    findNext_->setEnabled(true);
    lastSearch_ = *text;
    // Clearing the selection makes the search begin with no start row, which is the case in which
    // a miss shows the message box.
    table_->clearSelection();
    FindNextText();
}

void ListEditor::FindNextText() {
    const std::vector<int> selected = SelectedRows();
    // The topmost selected row is the start point; nullopt when nothing is selected.
    const std::optional<size_t> from =
        selected.empty() ? std::nullopt
                         : std::optional<size_t>(static_cast<size_t>(selected.front()));
    const std::optional<size_t> found = obx::FindNextText(rows_, lastSearch_, from);
    if (found) {
        const int row = static_cast<int>(*found);
        // Only the found row stays selected. `setCurrentCell` also moves the current row, which
        // the black list's Edit reads.
        table_->clearSelection();
        table_->setCurrentCell(row, 1);
        table_->selectRow(row);
        table_->scrollToItem(table_->item(row, 1));
        table_->setFocus();
        return;
    }
    // A miss disables "Find Next" and beeps. The "not found" box appears only when the search had
    // no start row, meaning straight from "Find".
    findNext_->setEnabled(false);
    QApplication::beep();
    if (!from)
        Windows().MessageBox(kNotFound, MsgKind::Information, MsgButtons::Ok);
}

// `accept` runs only after `Save` has returned without throwing.
void ListEditor::OkClick() {
    try {
        Save();
    } catch (const std::exception& e) {
        Windows().MessageBox(e.what(), MsgKind::Error, MsgButtons::Ok);
        return;  // the rows stay for another try
    }
    accept();
}

// --- WhiteListEditor

WhiteListEditor::WhiteListEditor(ListEditorEnv env, AddressBook& book, QWidget* parent)
    : ListEditor(std::move(env), "OBX WhiteList", parent) {
    setObjectName(QStringLiteral("WL"));
    setWindowTitle(QStringLiteral("Your personal white list"));
    resize(440, 400);
    auto* fromWab = ListButton("FromWAB", "From WAB", this);
    // One text column with the default width, single selection, and "From WAB" placed between
    // Delete and Find.
    Build({QStringLiteral("Value")}, {}, false, {fromWab});

    // The dialogs get a getter, not a copy, so each call sees `rows_` as it is at that moment.
    const auto rows = [this]() -> const std::vector<ListEntry>& { return rows_; };
    // The dialogs are parented to the editor, so Qt deletes them with it.
    add_dialog_ = new WhiteListAddDialog(rows, this);
    edit_dialog_ = new WhiteListEditDialog(rows, this);
    import_ = new AddressBookImportDialog(book, rows, this);

    connect(add_, &QPushButton::clicked, this, [this] {
        // `Reset` runs before every run of the dialog. White-list entries carry no stamp (nullopt)
        // and false for the flag.
        add_dialog_->Reset();
        if (runModal(*add_dialog_) == QDialog::Accepted)
            AppendRow(ListEntry{add_dialog_->Kind(), add_dialog_->Value(), std::nullopt, false});
    });
    connect(edit_, &QPushButton::clicked, this, [this] {
        // Edits the single selected row in place and then redraws only that row.
        const std::vector<int> selected = SelectedRows();
        if (selected.empty())
            return;
        ListEntry& row = rows_[static_cast<size_t>(selected.front())];
        edit_dialog_->SetEntry(row.kind, row.value);
        if (runModal(*edit_dialog_) == QDialog::Accepted) {
            row.kind = edit_dialog_->Kind();
            row.value = edit_dialog_->Value();
            FillRow(selected.front(), row);
        }
    });
    connect(fromWab, &QPushButton::clicked, this, [this] {
        // Each checked address is appended as an Address entry, in the order `Checked` gives.
        if (runModal(*import_) != QDialog::Accepted)
            return;
        for (const std::string& address : import_->Checked())
            AppendRow(ListEntry{EntryKind::Address, address, std::nullopt, false});
    });
}

// May throw; `Execute` turns the error into a message box.
void WhiteListEditor::Load() {
    rows_ = LoadWhiteRows(env_.obxFolder());
}

void WhiteListEditor::Save() {
    // Dereferences `env_.lists`, so the environment must supply it before "OK" is pressed.
    SaveWhiteRows(env_.obxFolder(), rows_, *env_.lists);
}

// --- BlackListEditor

BlackListEditor::BlackListEditor(ListEditorEnv env, QWidget* parent) : ListEditor(std::move(env), "OBX BlackList", parent) {
    setObjectName(QStringLiteral("BL"));
    setWindowTitle(QStringLiteral("Your personal black list"));
    resize(480, 400);
    // The date column is as wide as a sample date rendered in the dialog's font, plus 16 px, but
    // never narrower than 98 px.
    auto* group = ListButton("GroupDomains", "Group domains", this);
    // "Last Update" as wide as a date is in this font.
    const int dateWidth =
        std::max(98, fontMetrics().horizontalAdvance(
                         ToQString(RowDateText(ListEntry{EntryKind::Address, {}, 44926.0, true}))) +
                         16);
    // Several rows can be selected here.
    Build({QStringLiteral("Value"), QStringLiteral("Last Update")}, {170, dateWidth}, true,
          {group});
    findNext_->setEnabled(false);

    const auto rows = [this]() -> const std::vector<ListEntry>& { return rows_; };
    add_dialog_ = new BlackListAddDialog(rows, this);
    edit_dialog_ = new BlackListEditDialog(rows, this);
    group_ = new GroupDomainsDialog(this);

    connect(add_, &QPushButton::clicked, this, [this] {
        add_dialog_->Reset();
        // `std::floor` drops the time-of-day fraction of the OLE date, so a new entry is stamped
        // with the day only.
        if (runModal(*add_dialog_) == QDialog::Accepted) {
            AppendRow(ListEntry{add_dialog_->Kind(), add_dialog_->Value(), std::floor(Clock::Now()),
                                true});
        }
    });
    connect(edit_, &QPushButton::clicked, this, [this] {
        // Uses the current row when it is among the selected rows, otherwise the topmost selected
        // one. With rows 2 and 5 selected: current 5 gives 5, current 7 gives 2.
        const int current = table_->currentRow();
        const std::vector<int> selected = SelectedRows();
        const int row = std::find(selected.begin(), selected.end(), current) != selected.end()
                            ? current
                            : (selected.empty() ? -1 : selected.front());
        if (row < 0)
            return;
        ListEntry& entry = rows_[static_cast<size_t>(row)];
        edit_dialog_->SetEntry(entry.kind, entry.value);
        if (runModal(*edit_dialog_) == QDialog::Accepted) {
            entry.kind = edit_dialog_->Kind();
            entry.value = edit_dialog_->Value();
            // An edit re-stamps the entry with today and sets `hasTab`.
            entry.stamp = std::floor(Clock::Now());
            entry.hasTab = true;
            FillRow(row, entry);
        }
    });
    connect(group, &QPushButton::clicked, this, [this] { GroupDomains(); });
}

// Keeps a copy of the rows as read from the file, which `Save` passes alongside the edited rows.
void BlackListEditor::Load() {
    rows_ = LoadBlackRows(env_.obxFolder());
    loaded_ = rows_;
}

void BlackListEditor::Save() {
    SaveBlackRows(env_.obxFolder(), loaded_, rows_, *env_.lists);
}

// Adds the "Last Update" text in column 2 after the base columns.
void BlackListEditor::FillRow(int row, const ListEntry& entry) {
    ListEditor::FillRow(row, entry);
    table_->setItem(row, 2, new QTableWidgetItem(ToQString(RowDateText(entry))));
}

// Edit needs exactly one selected row; Delete needs one or more.
void BlackListEditor::UpdateButtons() {
    const size_t selected = SelectedRows().size();
    edit_->setEnabled(selected == 1);
    delete_->setEnabled(selected >= 1);
}

// Nothing to propose means no dialog is shown.
void BlackListEditor::GroupDomains() {
    const std::vector<std::string> proposed = ProposeDomains(rows_);
    if (proposed.empty())
        return;
    group_->SetDomains(proposed);
    if (runModal(*group_) != QDialog::Accepted)
        return;
    // `BlockDomains` works on `rows_` with the checked domains and the unfloored current time.
    // `Fill` then redraws every row, since rows may have been added or removed.
    BlockDomains(rows_, group_->Checked(), Clock::Now());
    Fill();
}

bool ReloadList(ListStore& lists, const std::filesystem::path& obxFolder, bool white) {
    const ListFile which = white ? ListFile::White : ListFile::Black;
    // Read under the store's lock: whoever writes the file holds it, so the copy cannot
    // miss a write.
    try {
        // `ReadListFile` runs inside the callback, so if it throws, `Set` is never reached.
        lists.Adopt([&](ListStore::Edit& e) { e.Set(which, ReadListFile(obxFolder, which)); });
    } catch (const std::exception&) {
        return false;  // the copy the proxy has beats an empty one
    }
    return true;
}

}  // namespace obx
