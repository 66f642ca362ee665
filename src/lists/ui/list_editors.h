#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>

#include "lists/address_book.h"
#include "lists/list_entries.h"
#include "lists/list_store.h"

class QPushButton;
class QTableWidget;

namespace obx {

class EntryDialog;
class GroupDomainsDialog;
class AddressBookImportDialog;

// What the list editors use of the running program.
struct ListEditorEnv {
    std::function<std::filesystem::path()> obxFolder;
    ListStore* lists = nullptr;  // the proxy's copies, set with the file by "OK"
};

// What the two editors share: the rows in a list view with kind icons, "Delete",
// "Find" and "Find Next", "OK" (the file and the proxy's copy) and "Cancel".
class ListEditor : public QDialog {
    Q_OBJECT
public:
    // Loads the rows from the file and shows the editor modally ("OBX WhiteList" or
    // "OBX BlackList" as the application's title meanwhile). True when closed by "OK".
    // A file that cannot be read is said in a message box and the editor stays closed.
    bool Execute();
    // Loads the rows from the file without showing the editor.
    virtual void Load() = 0;

    const std::vector<ListEntry>& Rows() const { return rows_; }
    QTableWidget* Table() const { return table_; }
    QPushButton* ButtonNamed(const char* name) const;

    // The search text asked by "Find"; nullopt when cancelled.
    std::function<std::optional<std::string>(const std::string& last)> askText;
    // How the editor's own dialogs are shown (modally); tests answer them in place.
    std::function<int(QDialog&)> runModal;

    static constexpr const char* kNotFound = "Record not found";

signals:
    void appTitle(const QString& title);

protected:
    ListEditor(ListEditorEnv env, const char* appTitle, QWidget* parent);

    // Builds the table with the given text columns after the icon column; the buttons
    // between "Delete" and "Find" come from the derived editor.
    void Build(const QStringList& columns, const std::vector<int>& widths, bool multiSelect,
               const std::vector<QPushButton*>& extraButtons);
    void Fill();
    virtual void FillRow(int row, const ListEntry& entry);
    virtual void Save() = 0;
    virtual void UpdateButtons();
    std::vector<int> SelectedRows() const;
    void AppendRow(ListEntry entry);

    ListEditorEnv env_;
    std::vector<ListEntry> rows_;
    QTableWidget* table_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* findNext_ = nullptr;

private:
    void Find();
    void FindNextText();
    void DeleteSelected();
    void OkClick();

    const char* appTitle_;
    std::string lastSearch_;
};

// "Your personal white list" (`WhiteListEditor`).
class WhiteListEditor final : public ListEditor {
    Q_OBJECT
public:
    WhiteListEditor(ListEditorEnv env, AddressBook& book, QWidget* parent = nullptr);

    void Load() override;
    EntryDialog* AddDialog() const { return add_dialog_; }
    EntryDialog* EditDialog() const { return edit_dialog_; }
    AddressBookImportDialog* ImportDialog() const { return import_; }

private:
    void Save() override;

    EntryDialog* add_dialog_;
    EntryDialog* edit_dialog_;
    AddressBookImportDialog* import_;
};

// "Your personal black list" (`BlackListEditor`): several rows can be selected; every row keeps the
// day of its last update.
class BlackListEditor final : public ListEditor {
    Q_OBJECT
public:
    explicit BlackListEditor(ListEditorEnv env, QWidget* parent = nullptr);

    void Load() override;
    EntryDialog* AddDialog() const { return add_dialog_; }
    EntryDialog* EditDialog() const { return edit_dialog_; }
    GroupDomainsDialog* GroupDialog() const { return group_; }

private:
    void Save() override;
    void FillRow(int row, const ListEntry& entry) override;
    void UpdateButtons() override;
    void GroupDomains();

    // The rows as loaded: "OK" applies only what the user changed since.
    std::vector<ListEntry> loaded_;
    EntryDialog* add_dialog_;
    EntryDialog* edit_dialog_;
    GroupDomainsDialog* group_;
};

// The proxy's copy of a personal list read again from its file (the tray menu does it
// whenever an editor closes). False, the copy kept, when the file cannot be read.
bool ReloadList(ListStore& lists, const std::filesystem::path& obxFolder, bool white);

}  // namespace obx
