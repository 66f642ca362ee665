#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include <QDialog>
#include <QListWidget>

#include "clients/ui/accounts_window.h"
#include "clients/wizard_lists.h"
#include "lists/address_book.h"
#include "lists/list_store.h"

class QComboBox;
class QPushButton;

namespace obx {

// An address list of the wizard that takes drops only from its partner.
class AddressList final : public QListWidget {
    Q_OBJECT
public:
    explicit AddressList(QWidget* parent = nullptr);
    void SetPartner(QListWidget* partner, std::function<void()> dropped);

protected:
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    QListWidget* partner_ = nullptr;
    std::function<void()> dropped_;
};

// `TWW`: the addresses of a book on the left (`From`), the white list on the right
// (`WhiteList`), the buttons between them; "Append" stores the chosen ones.
class WhiteListWizardFrame final : public QWidget {
    Q_OBJECT
public:
    WhiteListWizardFrame(std::function<std::filesystem::path()> obxFolder, ListStore* lists,
            std::shared_ptr<AddressBook> book, QWidget* parent = nullptr);

    void OutlookExpress();
    void SelectClientAddrChange();
    void RestoreFromWhite();
    void AddToWhite();       // the selected From items
    void DeleteFromWhite();  // the selected WhiteList items
    void Append();

    QComboBox* SelectClientAddr() const { return select_; }
    QListWidget* From() const { return from_; }
    QListWidget* WhiteList() const { return white_; }
    WizardLists& Lists() { return lists_; }

private:
    void Show();
    std::vector<size_t> Selected(QListWidget* list) const;

    std::function<std::filesystem::path()> obxFolder_;
    ListStore* store_;
    std::shared_ptr<AddressBook> book_;
    WizardLists lists_;
    QComboBox* select_;
    AddressList* from_;
    AddressList* white_;
};

// `TWZ`, "Ombrix configuration wizard": the account tree, then the white list builder.
class WizardWindow final : public QDialog {
    Q_OBJECT
public:
    WizardWindow(AccountSources sources, SettingsAccess settings,
                 std::function<std::filesystem::path()> obxFolder, ListStore* lists,
                 std::shared_ptr<AddressBook> book, QWidget* parent = nullptr);
    void Open();
    void NextStepClick();
    void BackClick();
    AccountTreeFrame* EnumAcc() const { return enumAcc_; }
    WhiteListWizardFrame* WW() const { return ww_; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    AccountTreeFrame* enumAcc_;
    WhiteListWizardFrame* ww_;
    QPushButton* back_;
    QPushButton* next_;
};

}  // namespace obx
