/*
 * Builds the two-page configuration dialog: a painted side band, an account page and an address
 * page, with Exit, Back and Next buttons switching between the pages. The address page keeps its
 * data in a WizardLists value, and its two AddressList widgets only mirror it. Every button, combo
 * choice or drop changes the vectors first, and Show then rebuilds both widgets, so a row number
 * in a widget matches an index in its vector. Drags are accepted only between the two partner
 * lists, and each drop runs a callback instead of moving items itself. Append writes to the white
 * list file and then reloads WhiteList from it.
 */
#include "clients/ui/wizard_window.h"

#include <QComboBox>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "lists/list_files.h"
#include "platform/label_texts.h"
#include "platform/qt/text_boundary.h"
#include "platform/ui/app_title.h"
#include "platform/ui/dialogs.h"
#include "platform/unhandled_error.h"

namespace obx {
namespace {

// Plain text keeps addresses or captions with angle brackets from being read as rich text, and
// wrapping keeps long captions inside the layout.
QLabel* PlainLabel(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

// Reads a caption from the label texts kept for the "TWZ" window, under the given component name.
QString Said(const char* component) {
    return ToQString(LabelText("TWZ", component));
}

// The object name is set apart from the visible caption, so the button can be found by name.
QPushButton* Button(const char* name, const char* caption, QWidget* parent) {
    auto* b = new QPushButton(QString::fromLatin1(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// The left band's titles, written upwards.
class Band final : public QWidget {
public:
    explicit Band(QWidget* parent) : QWidget(parent) { setFixedWidth(64); }

protected:
    // After rotate(-90) a point (x, y) is drawn at device (y, -x). So (-height() + 16, 30) starts
    // the title 30 px from the left edge and 16 px above the bottom, reading upwards, and the
    // subtitle sits beside it at 52 px.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 51, 102));
        p.setPen(Qt::white);
        p.rotate(-90);
        QFont f = font();
        f.setPointSize(18);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QPoint(-height() + 16, 30), QStringLiteral("Ombrix"));
        f.setPointSize(11);
        f.setBold(false);
        p.setFont(f);
        p.drawText(QPoint(-height() + 16, 52), QStringLiteral("configuration wizard"));
    }
};

}  // namespace

// Extended selection lets several addresses be dragged at once. MoveAction is only the proposed
// action; dropEvent turns it into a copy.
AddressList::AddressList(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setTextElideMode(Qt::ElideRight);
}

void AddressList::SetPartner(QListWidget* partner, std::function<void()> dropped) {
    partner_ = partner;
    dropped_ = std::move(dropped);
}

// Only drags started in the partner list are accepted. Drags from this list, from other widgets or
// from other programs are ignored, and with no partner set nothing is accepted.
void AddressList::dragEnterEvent(QDragEnterEvent* e) {
    if (e->source() == partner_ && partner_)
        e->acceptProposedAction();
    else
        e->ignore();
}

void AddressList::dragMoveEvent(QDragMoveEvent* e) {
    if (e->source() == partner_ && partner_)
        e->acceptProposedAction();
    else
        e->ignore();
}

void AddressList::dropEvent(QDropEvent* e) {
    if (e->source() != partner_ || !partner_) {
        e->ignore();
        return;
    }
    // The lists change themselves: the drag must not remove anything on its own.
    e->setDropAction(Qt::CopyAction);
    e->accept();
    // The callback reads the source list's selection, which still marks the dragged rows, and
    // rebuilds both lists. The base drop handler is never called, so no item is inserted here.
    if (dropped_)
        RunAtEdge("wizard drop", [this] { dropped_(); });
}

// Lays out the prompt, then the source combo and From on the left, the five buttons in the middle
// and WhiteList on the right. store_ may be null; Append handles that case.
WhiteListWizardFrame::WhiteListWizardFrame(std::function<std::filesystem::path()> obxFolder, ListStore* lists,
                 std::shared_ptr<AddressBook> book, QWidget* parent)
    : QWidget(parent), obxFolder_(std::move(obxFolder)), store_(lists), book_(std::move(book)) {
    setObjectName(QStringLiteral("WW1"));
    auto* layout = new QVBoxLayout(this);
    QLabel* please = PlainLabel(
        ToQString("\xCF\xEE\xE6\xE0\xEB\xF3\xE9\xF1\xF2\xE0 \xE2\xFB\xE1\xE5\xF0\xE5\xF2\xE5 "
                  "\xE0\xE4\xF0\xE5\xF1\xE0, \xEA\xEE\xF2\xEE\xF0\xFB\xE5 \xE2 \xEB\xFE\xE1\xEE\xEC "
                  "\xF1\xEB\xF3\xF7\xE0\xE5 \xE1\xF3\xE4\xF3\xF2 \xEF\xF0\xEE\xEF\xF3\xF9\xE5\xED\xFB Ombrix"),
        this);
    please->setObjectName(QStringLiteral("LPleaseCheck"));
    layout->addWidget(please);
    auto* row = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    select_ = new QComboBox(this);
    select_->setObjectName(QStringLiteral("SelectClientAddr"));
    // Index 0 loads the default address book and any other index asks for a file;
    // SelectClientAddrChange relies on this order.
    select_->addItems({QStringLiteral("Outlook Express"), QStringLiteral("From File...")});
    left->addWidget(select_);
    from_ = new AddressList(this);
    from_->setObjectName(QStringLiteral("From"));
    left->addWidget(from_, 1);
    row->addLayout(left, 1);
    auto* middle = new QVBoxLayout;
    middle->addStretch();
    QPushButton* selectAll = Button("RzBitBtn4", "Select all", this);
    QPushButton* select = Button("RzBitBtn3", "Select", this);
    QPushButton* del = Button("RzBitBtn1", "Delete", this);
    QPushButton* delAll = Button("RzBitBtn2", "Delete all", this);
    QPushButton* append = Button("RzBitBtn5", "Append", this);
    for (QPushButton* b : {selectAll, select, del, delAll, append})
        middle->addWidget(b);
    middle->addStretch();
    row->addLayout(middle);
    auto* right = new QVBoxLayout;
    QLabel* heading = PlainLabel(QStringLiteral("Ombrix White List"), this);
    heading->setObjectName(QStringLiteral("LWhiteList"));
    right->addWidget(heading);
    white_ = new AddressList(this);
    white_->setObjectName(QStringLiteral("WhiteList"));
    right->addWidget(white_, 1);
    row->addLayout(right, 1);
    layout->addLayout(row, 1);

    // Each callback belongs to the drop target. A drop on From comes from WhiteList and removes
    // the dragged rows from it, and a drop on WhiteList adds the dragged From rows.
    from_->SetPartner(white_, [this] { DeleteFromWhite(); });
    white_->SetPartner(from_, [this] { AddToWhite(); });
    // Wraps each handler so that it runs through RunAtEdge under the "wizard" label.
    auto edge = [this](std::function<void()> f) {
        return [f = std::move(f)] { RunAtEdge("wizard", f); };
    };
    connect(select, &QPushButton::clicked, this, edge([this] { AddToWhite(); }));
    // "Select all" and "Delete all" select every row first, so the ordinary handler then moves
    // them all.
    connect(selectAll, &QPushButton::clicked, this, edge([this] {
                from_->selectAll();
                AddToWhite();
            }));
    connect(del, &QPushButton::clicked, this, edge([this] { DeleteFromWhite(); }));
    connect(delAll, &QPushButton::clicked, this, edge([this] {
                white_->selectAll();
                DeleteFromWhite();
            }));
    connect(append, &QPushButton::clicked, this, edge([this] { Append(); }));
    // activated fires only on a user choice, not on setCurrentIndex, so NextStepClick calls
    // OutlookExpress itself.
    connect(select_, &QComboBox::activated, this, edge([this] { SelectClientAddrChange(); }));
}

// Rebuilds both widgets from lists_ in order, one row per value, so row i always stands for index
// i. A value over 200 characters shows as its first 200 plus "..."; the vectors keep it whole.
void WhiteListWizardFrame::Show() {
    auto fill = [](QListWidget* list, const std::vector<std::string>& values) {
        list->clear();
        for (const std::string& v : values) {
            QString s = ToQString(v);
            list->addItem(s.size() > 200 ? s.left(200) + QStringLiteral("...") : s);
        }
    };
    fill(from_, lists_.from);
    fill(white_, lists_.white);
}

// Returns rows in ascending order. They are indices into the matching vector because Show fills
// each row from the same position.
std::vector<size_t> WhiteListWizardFrame::Selected(QListWidget* list) const {
    std::vector<size_t> out;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->isSelected())
            out.push_back(static_cast<size_t>(i));
    return out;
}

// From is cleared before loading. With no book object, no default path or a failed read, the list
// is left empty.
void WhiteListWizardFrame::OutlookExpress() {
    lists_.from.clear();
    const std::filesystem::path path = book_ ? book_->DefaultBook() : std::filesystem::path();
    if (!path.empty()) {
        try {
            lists_.from = BookCandidates(book_->LoadWABFromFile(path));
        } catch (const std::exception&) {
            // A book that cannot be read offers nothing.
        }
    }
    Show();
}

// A negative index means nothing is chosen. For a non-zero index with no book object, or a
// cancelled file dialog, nothing is loaded and From keeps its contents. In every case, values
// already in WhiteList are then dropped from From.
void WhiteListWizardFrame::SelectClientAddrChange() {
    const int chosen = select_->currentIndex();
    if (chosen < 0)
        return;
    if (chosen == 0) {
        OutlookExpress();
    } else if (book_) {
        const QStringList files = CurrentDialogs().OpenFileNames(
            this, Said("LFromFileTitle"),
            QStringLiteral("vCard files (*.vcf);;All files (*)"));
        if (!files.isEmpty()) {
            try {
                // Only the first chosen file is read. A read error shows a warning and leaves From
                // as it was.
                const auto book = book_->LoadWABFromFile(PathFromQString(files.front()));
                lists_.from = BookCandidates(book);
            } catch (const std::exception&) {
                CurrentDialogs().MessageBox(this, Said("LNoBook"),
                                            MsgKind::Warning, MsgButtons::Ok);
            }
        }
    }
    lists_.DeleteFromSource();
    Show();
}

// Replaces WhiteList with the lines of the white list file, discarding moves that were not
// appended.
void WhiteListWizardFrame::RestoreFromWhite() {
    lists_.white = ReadListFile(obxFolder_(), ListFile::White);
    Show();
}

void WhiteListWizardFrame::AddToWhite() {
    lists_.AddToWhite(Selected(from_));
    Show();
}

void WhiteListWizardFrame::DeleteFromWhite() {
    lists_.DeleteFromWhite(Selected(white_));
    Show();
}

// Without a store, a local empty ListStore takes the live copy so that the file is still written;
// that copy is dropped on return. On a write error the lists are left unchanged.
void WhiteListWizardFrame::Append() {
    ListStore scratch;
    int added = 0;
    try {
        added = AppendToWhiteList(obxFolder_(), store_ ? *store_ : scratch, lists_.white);
    } catch (const std::exception&) {
        CurrentDialogs().MessageBox(this, Said("LNotWritten"),
                                    MsgKind::Error, MsgButtons::Ok);
        return;
    }
    // After a successful write, WhiteList is reloaded from the file and From loses the values it
    // now holds. The message shows the count of new entries, which is zero if every value was
    // present or invalid.
    RestoreFromWhite();
    lists_.DeleteFromSource();
    Show();
    CurrentDialogs().MessageBox(
        this, Said("LAdded").arg(added),
        MsgKind::Information, MsgButtons::Ok);
}

// Both pages share one column with ww_ hidden, so only the account page shows at first, and Back
// stays hidden until the second page.
WizardWindow::WizardWindow(AccountSources sources, SettingsAccess settings,
                           std::function<std::filesystem::path()> obxFolder, ListStore* lists,
                           std::shared_ptr<AddressBook> book, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("TWZ"));
    setWindowTitle(QStringLiteral("Ombrix configuration wizard"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new Band(this));
    auto* right = new QVBoxLayout;
    right->setContentsMargins(8, 8, 8, 8);
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("SelectClient"));
    auto* pages = new QVBoxLayout(client);
    pages->setContentsMargins(0, 0, 0, 0);
    enumAcc_ = new AccountTreeFrame(std::move(sources), std::move(settings), client);
    ww_ = new WhiteListWizardFrame(std::move(obxFolder), lists, std::move(book), client);
    pages->addWidget(enumAcc_);
    pages->addWidget(ww_);
    right->addWidget(client, 1);
    auto* buttons = new QHBoxLayout;
    QPushButton* exit = Button("ExitWizard", "Exit Wizard", this);
    back_ = Button("Back", "<< Back", this);
    next_ = Button("NextStep", "Next Step >>", this);
    buttons->addWidget(exit);
    buttons->addStretch();
    buttons->addWidget(back_);
    buttons->addWidget(next_);
    right->addLayout(buttons);
    outer->addLayout(right, 1);
    back_->hide();
    ww_->hide();
    connect(exit, &QPushButton::clicked, this, &QDialog::close);
    connect(next_, &QPushButton::clicked, this, [this] { RunAtEdge("wizard", [this] { NextStepClick(); }); });
    connect(back_, &QPushButton::clicked, this, [this] { RunAtEdge("wizard", [this] { BackClick(); }); });
    resize(780, 520);
}

// Each time the window is shown, it returns to the account page and enumerates accounts again,
// whichever page was open when it was closed.
void WizardWindow::showEvent(QShowEvent* e) {
    enumAcc_->show();
    ww_->hide();
    back_->hide();
    enumAcc_->EnumAccounts();
    QDialog::showEvent(e);
}

// raise and activateWindow bring a window that is already open to the front.
void WizardWindow::Open() {
    show();
    raise();
    activateWindow();
}

// Does nothing unless the account page is showing. Resetting the combo to 0 emits no activated
// signal, so the book is loaded directly, and WhiteList is read from the file before the page
// appears.
void WizardWindow::NextStepClick() {
    if (enumAcc_->isHidden())
        return;
    ww_->SelectClientAddr()->setCurrentIndex(0);
    ww_->OutlookExpress();
    ww_->RestoreFromWhite();
    ww_->show();
    enumAcc_->hide();
    back_->show();
}

// Only leaves the address page; its lists keep their contents until the next NextStepClick reloads
// them.
void WizardWindow::BackClick() {
    if (ww_->isHidden())
        return;
    enumAcc_->show();
    ww_->hide();
    back_->hide();
}

}  // namespace obx
