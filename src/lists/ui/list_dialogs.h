#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QDialog>

#include "lists/address_book.h"
#include "lists/list_entries.h"

class QComboBox;
class QLineEdit;
class QListWidget;
class QThread;
class QPushButton;
class QTreeWidget;

namespace obx {

// A push button of the list windows, named for the tests; Enter never presses it.
QPushButton* ListButton(const char* name, const char* caption, QWidget* parent);

// The add and edit dialogs of both list editors: a value type and a value typed in lower
// case, checked by ValidEmail (a domain as "user@" and the domain) and, when adding, for
// a duplicate among the editor's rows. A refused value keeps the dialog open.
class EntryDialog : public QDialog {
    Q_OBJECT
public:
    struct Texts {
        const char* title;
        const char* confirm;    // "ADD" or "Change"
        const char* duplicate;  // nullptr: no duplicate test (the edit dialogs)
    };
    EntryDialog(Texts texts, std::function<const std::vector<ListEntry>&()> rows,
                QWidget* parent = nullptr);

    // The add dialogs: type "Email address", the value box empty and focused.
    void Reset();
    void SetEntry(EntryKind kind, const std::string& value);
    EntryKind Kind() const;
    std::string Value() const;

    QComboBox* TypeBox() const { return type_; }
    QLineEdit* ValueBox() const { return value_; }
    QPushButton* ConfirmButton() const { return confirm_; }

    static constexpr const char* kInvalid = "Your enter invalid value";

private:
    void Confirm();
    void Refuse(const char* text);

    Texts texts_;
    std::function<const std::vector<ListEntry>&()> rows_;
    QComboBox* type_;
    QLineEdit* value_;
    QPushButton* confirm_;
};

// "Add to personal while list" (`WhiteListAddDialog`) and "Edit value" (`WhiteListEditDialog`) of the white list.
class WhiteListAddDialog final : public EntryDialog {
    Q_OBJECT
public:
    WhiteListAddDialog(std::function<const std::vector<ListEntry>&()> rows, QWidget* parent = nullptr);
};
class WhiteListEditDialog final : public EntryDialog {
    Q_OBJECT
public:
    WhiteListEditDialog(std::function<const std::vector<ListEntry>&()> rows, QWidget* parent = nullptr);
};
// "Add to personal black list" (`BlackListAddDialog`) and "Edit value" (`BlackListEditDialog`) of the black list.
class BlackListAddDialog final : public EntryDialog {
    Q_OBJECT
public:
    BlackListAddDialog(std::function<const std::vector<ListEntry>&()> rows, QWidget* parent = nullptr);
};
class BlackListEditDialog final : public EntryDialog {
    Q_OBJECT
public:
    BlackListEditDialog(std::function<const std::vector<ListEntry>&()> rows, QWidget* parent = nullptr);
};

// "Load items from WAB" (`AddressBookImportDialog`): the addresses of an address book that the white list
// lacks, checked, to be added. The books are vCard files.
class AddressBookImportDialog final : public QDialog {
    Q_OBJECT
public:
    AddressBookImportDialog(AddressBook& book, std::function<const std::vector<ListEntry>&()> rows,
        QWidget* parent = nullptr);
    ~AddressBookImportDialog() override;

    // The addresses checked, in the list's order.
    std::vector<std::string> Checked() const;
    // "OE WAB" and "Open WAB file" read a book on a worker thread (the buttons wait
    // meanwhile); the list stays as it was when that fails.
    void LoadBook(const std::filesystem::path& path);
    bool Loading() const { return loader_ != nullptr; }

    QTreeWidget* List() const { return list_; }
    // Where "Open WAB file" asks for the book; empty: cancelled.
    std::function<std::filesystem::path()> chooseFile;

    static constexpr const char* kNoBook = "WAB API not supported, you can`t load address books";

protected:
    void showEvent(QShowEvent* event) override;

private:
    void SetChecks(int how);

    void Offer(std::vector<std::string> addresses);

    AddressBook& book_;
    std::function<const std::vector<ListEntry>&()> rows_;
    QTreeWidget* list_;
    std::vector<QPushButton*> busyButtons_;  // disabled while a book is read
    QThread* loader_ = nullptr;
    int shown_ = 0;  // a book read for an earlier showing is not offered
};

// "Group Domains" (`GroupDomainsDialog`): the domains six or more addresses share, unchecked; "Block
// Domains" folds the checked ones into domain entries.
class GroupDomainsDialog final : public QDialog {
    Q_OBJECT
public:
    explicit GroupDomainsDialog(QWidget* parent = nullptr);

    void SetDomains(const std::vector<std::string>& domains);
    std::vector<std::string> Checked() const;
    QListWidget* List() const { return list_; }

private:
    QListWidget* list_;
};

}  // namespace obx
