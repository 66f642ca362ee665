/*
 * Builds the list editors' Qt dialogs: the entry dialogs that take one white- or black-list value,
 * the address-book import that reads a book on a worker thread and offers addresses to check, and
 * the domain-grouping picker. EntryDialog calls its rows callback each time Confirm runs, so the
 * duplicate test sees the editor's rows as they are then. Widgets carry fixed object names so they
 * can be found by name. The import dialog runs one loader thread at a time and drops its result if
 * the dialog was shown again meanwhile.
 */
#include "lists/ui/list_dialogs.h"

#include <exception>
#include <memory>

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QShowEvent>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "lists/list_editor.h"
#include "platform/qt/text_boundary.h"
#include "platform/ui/dialogs.h"
#include "platform/unhandled_error.h"
#include "platform/window_port.h"

namespace obx {

QPushButton* ListButton(const char* name, const char* caption, QWidget* parent) {
    auto* b = new QPushButton(QString::fromLatin1(caption), parent);
    b->setObjectName(QString::fromLatin1(name));
    // Qt lets a focused push button take Enter in a dialog unless autoDefault is off; confirm_
    // turns default and autoDefault back on afterwards.
    b->setAutoDefault(false);
    return b;
}

// --- EntryDialog

EntryDialog::EntryDialog(Texts texts, std::function<const std::vector<ListEntry>&()> rows,
                         QWidget* parent)
    : QDialog(parent), texts_(texts), rows_(std::move(rows)) {
    setWindowTitle(QString::fromLatin1(texts_.title));
    // The title bar keeps only the close button.
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);

    type_ = new QComboBox(this);
    type_->setObjectName(QStringLiteral("Type"));
    // Index 0 is Email address and 1 is Domain; SetEntry and Kind depend on this order.
    type_->addItems({QStringLiteral("Email address"), QStringLiteral("Domain")});
    value_ = new QLineEdit(this);
    value_->setObjectName(QStringLiteral("Value"));
    value_->setMinimumWidth(260);
    // Every typed letter in lower case.
    connect(value_, &QLineEdit::textEdited, this, [this](const QString& text) {
        const QString lower = text.toLower();
        if (lower != text) {
            const int at = value_->cursorPosition();
            value_->setText(lower);
            value_->setCursorPosition(at);
        }
    });

    confirm_ = ListButton("Confirm", texts_.confirm, this);
    confirm_->setDefault(true);
    confirm_->setAutoDefault(true);
    auto* cancel = ListButton("Cancel", "Cancel", this);
    auto* help = ListButton("Help", "&Help", this);
    help->setEnabled(false);
    // Clicks go through Confirm rather than accept, so a refused value keeps the dialog open.
    connect(confirm_, &QPushButton::clicked, this, [this] { Confirm(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* form = new QFormLayout;
    auto* typeCaption = new QLabel(QStringLiteral("Value type:"), this);
    typeCaption->setObjectName(QStringLiteral("LType"));  // a language file finds it by name
    auto* valueCaption = new QLabel(QStringLiteral("Value:"), this);
    valueCaption->setObjectName(QStringLiteral("LValue"));
    form->addRow(typeCaption, type_);
    form->addRow(valueCaption, value_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(confirm_);
    buttons->addWidget(cancel);
    buttons->addWidget(help);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    // The dialog is fixed at its layout's size hint and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void EntryDialog::Reset() {
    type_->setCurrentIndex(0);
    value_->clear();
    value_->setFocus();
}

void EntryDialog::SetEntry(EntryKind kind, const std::string& value) {
    // Every kind other than Domain selects Email address.
    type_->setCurrentIndex(kind == EntryKind::Domain ? 1 : 0);
    value_->setText(ToQString(value));
}

EntryKind EntryDialog::Kind() const {
    return type_->currentIndex() == 1 ? EntryKind::Domain : EntryKind::Address;
}

std::string EntryDialog::Value() const {
    return FromQString(value_->text());
}

void EntryDialog::Refuse(const char* text) {
    Windows().MessageBox(text, MsgKind::Warning, MsgButtons::Ok);
    // The whole value is selected, so the next keystroke replaces it.
    value_->selectAll();
    value_->setFocus();
}

void EntryDialog::Confirm() {
    // The duplicate test is asked for only when texts_.duplicate is set, which is the case only in
    // the add dialogs.
    const EntryVerdict v = CheckEntry(Kind(), Value(), rows_(), texts_.duplicate != nullptr);
    if (v.invalid)
        Refuse(kInvalid);
    // Then, whatever the first test found, the duplicate test.
    if (v.duplicate)
        Refuse(texts_.duplicate);
    // If both tests fail, the user sees two warnings in turn; accept runs only when v.Ok() holds.
    if (v.Ok())
        accept();
}

WhiteListAddDialog::WhiteListAddDialog(std::function<const std::vector<ListEntry>&()> rows, QWidget* parent)
    : EntryDialog(
          {"Add to personal while list", "ADD", "Component allready present in your white list"},
          std::move(rows), parent) {
    // Each subclass fixes only its texts and object name; the edit dialogs pass nullptr as the
    // duplicate text.
    setObjectName(QStringLiteral("AWL"));
}

WhiteListEditDialog::WhiteListEditDialog(std::function<const std::vector<ListEntry>&()> rows, QWidget* parent)
    : EntryDialog({"Edit value", "Change", nullptr}, std::move(rows), parent) {
    setObjectName(QStringLiteral("EWL"));
}

BlackListAddDialog::BlackListAddDialog(std::function<const std::vector<ListEntry>&()> rows, QWidget* parent)
    : EntryDialog(
          {"Add to personal black list", "ADD", "Component allready present in your black list"},
          std::move(rows), parent) {
    setObjectName(QStringLiteral("ABL"));
}

BlackListEditDialog::BlackListEditDialog(std::function<const std::vector<ListEntry>&()> rows, QWidget* parent)
    : EntryDialog({"Edit value", "Change", nullptr}, std::move(rows), parent) {
    setObjectName(QStringLiteral("EBL"));
}

// --- AddressBookImportDialog

AddressBookImportDialog::AddressBookImportDialog(AddressBook& book, std::function<const std::vector<ListEntry>&()> rows, QWidget* parent)
    : QDialog(parent), book_(book), rows_(std::move(rows)) {
    setObjectName(QStringLiteral("FW"));
    setWindowTitle(QStringLiteral("Load items from WAB"));
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    resize(420, 400);

    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("List"));
    list_->setRootIsDecorated(false);
    // Column 0 holds only the check box and column 1 the address, which Checked reads back.
    list_->setHeaderLabels({QString(), QStringLiteral("Email address")});
    list_->setColumnWidth(0, 25);
    list_->header()->setStretchLastSection(true);

    auto* oe = ListButton("OEWAB", "OE WAB", this);
    auto* open = ListButton("OpenWAB", "Open WAB file", this);
    auto* checkAll = ListButton("CheckAll", "Check all", this);
    auto* uncheckAll = ListButton("UncheckAll", "Uncheck all", this);
    auto* invert = ListButton("Invert", "Invert", this);
    auto* ok = ListButton("OK", "OK", this);
    auto* cancel = ListButton("Cancel", "Cancel", this);
    ok->setDefault(true);

    connect(oe, &QPushButton::clicked, this, [this] { LoadBook(book_.DefaultBook()); });
    connect(open, &QPushButton::clicked, this, [this] {
        // chooseFile is a public member and can be replaced; an empty function or an empty path
        // loads nothing.
        const std::filesystem::path path = chooseFile ? chooseFile() : std::filesystem::path();
        if (!path.empty())
            LoadBook(path);
    });
    connect(checkAll, &QPushButton::clicked, this, [this] { SetChecks(1); });
    connect(uncheckAll, &QPushButton::clicked, this, [this] { SetChecks(0); });
    connect(invert, &QPushButton::clicked, this, [this] { SetChecks(-1); });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Check all, Uncheck all, Invert and Cancel stay usable while a book is read; only the two
    // load buttons and OK are blocked.
    busyButtons_ = {oe, open, ok};

    chooseFile = [this] {
        const QStringList files =
            CurrentDialogs().OpenFileNames(this, QStringLiteral("Open WAB file"),
                                           QStringLiteral("vCard files (*.vcf);;All files (*)"));
        if (files.isEmpty())
            return std::filesystem::path();
        // Only the first selected file is used.
        return PathFromQString(files.front());
    };

    auto* right = new QVBoxLayout;
    for (QPushButton* b : {oe, open}) right->addWidget(b);
    right->addSpacing(12);
    for (QPushButton* b : {checkAll, uncheckAll, invert}) right->addWidget(b);
    right->addStretch(1);
    right->addWidget(ok);
    right->addWidget(cancel);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(right);
}

AddressBookImportDialog::~AddressBookImportDialog() {
    if (loader_) {
        // Waiting for the worker before deleting it keeps the thread from running on against book_
        // after the dialog is gone.
        loader_->wait();
        delete loader_;
    }
}

void AddressBookImportDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // shown_ counts showings; LoadBook's finished handler compares it to drop a book read for an
    // earlier one.
    ++shown_;
    list_->clear();
    if (!book_.Available()) {
        // Once shown: the warning, then Cancel.
        QTimer::singleShot(0, this, [this] {
            Windows().MessageBox(kNoBook, MsgKind::Warning, MsgButtons::Ok);
            reject();
        });
    }
}

void AddressBookImportDialog::LoadBook(const std::filesystem::path& path) {
    // loader_ is non-null from here until the finished handler runs, so a second click is ignored.
    if (loader_)
        return;  // one book at a time
    struct Result {
        std::vector<std::string> addresses;
        std::string error;
    };
    // Both the worker and the finished handler hold the result through the shared_ptr, so it
    // outlives whichever ends first.
    auto result = std::make_shared<Result>();
    // The worker touches no widget; it captures a pointer to the book and a copy of path, and
    // turns an exception into the error text.
    loader_ = QThread::create([book = &book_, path, result] {
        RunAtEdge("address book", [&] {
            try {
                result->addresses = book->LoadWABFromFile(path);
            } catch (const std::exception& e) {
                result->error = e.what();
            }
        });
    });
    for (QPushButton* b : busyButtons_) b->setEnabled(false);
    // With this as the context object, the handler runs in the dialog's thread and may touch
    // widgets. The buttons come back even when the result is dropped for a later showing.
    connect(loader_, &QThread::finished, this, [this, result, shown = shown_] {
        // deleteLater rather than delete, because the thread object is still delivering its
        // finished signal.
        loader_->deleteLater();
        loader_ = nullptr;
        for (QPushButton* b : busyButtons_) b->setEnabled(true);
        if (shown != shown_)
            return;
        // An error leaves the list as it was; only a successful read replaces it.
        if (!result->error.empty())
            Windows().MessageBox(result->error, MsgKind::Error, MsgButtons::Ok);
        else
            Offer(std::move(result->addresses));
    });
    loader_->start();
}

void AddressBookImportDialog::Offer(std::vector<std::string> addresses) {
    list_->clear();
    // OfferAddresses picks the addresses to show from the editor's rows as they are now; each one
    // starts checked.
    for (const std::string& address : OfferAddresses(std::move(addresses), rows_())) {
        auto* item = new QTreeWidgetItem(list_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Checked);
        item->setText(1, ToQString(address));
    }
}

void AddressBookImportDialog::SetChecks(int how) {
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        // how above 0 checks all, 0 unchecks all, below 0 inverts; a partly checked item counts as
        // unchecked and so becomes checked.
        const bool on = how < 0 ? item->checkState(0) != Qt::Checked : how > 0;
        item->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
    }
}

std::vector<std::string> AddressBookImportDialog::Checked() const {
    std::vector<std::string> out;
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list_->topLevelItem(i);
        if (item->checkState(0) == Qt::Checked)
            out.push_back(FromQString(item->text(1)));
    }
    return out;
}

// --- GroupDomainsDialog

GroupDomainsDialog::GroupDomainsDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ALD"));
    setWindowTitle(QStringLiteral("Group Domains"));
    setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    resize(320, 300);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("Domains"));
    auto* block = ListButton("BlockDomains", "Block Domains", this);
    auto* cancel = ListButton("Cancel", "Cancel", this);
    block->setDefault(true);
    connect(block, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(block);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list_, 1);
    layout->addLayout(buttons);
}

void GroupDomainsDialog::SetDomains(const std::vector<std::string>& domains) {
    list_->clear();
    for (const auto& d : domains) {
        auto* item = new QListWidgetItem(ToQString(d), list_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Domains start unchecked, unlike the import dialog's addresses, and each call replaces
        // the earlier contents.
        item->setCheckState(Qt::Unchecked);
    }
}

std::vector<std::string> GroupDomainsDialog::Checked() const {
    std::vector<std::string> out;
    for (int i = 0; i < list_->count(); ++i) {
        // Checked domains are returned in list order, by their shown text.
        if (list_->item(i)->checkState() == Qt::Checked)
            out.push_back(FromQString(list_->item(i)->text()));
    }
    return out;
}

}  // namespace obx
