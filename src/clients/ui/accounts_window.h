#pragma once

#include <functional>
#include <vector>

#include <QDialog>
#include <QWidget>

#include "clients/account_list.h"
#include "config/settings_access.h"

class QComboBox;
class QLabel;
class QListWidget;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace obx {

// Where the accounts live: the user hive and Thunderbird's profile folders (tests give
// their own).
struct AccountSources {
    std::function<std::unique_ptr<Registry>()> openHive;
    std::function<std::vector<ThunderbirdRoot>()> roots;
};
AccountSources UserAccountSources();

// One page of `TACFG`: a client's accounts with check boxes ("ID", "Login", "Server",
// "Port"; Thunderbird also its profile and state). Checking redirects, unchecking restores;
// a refusal is said in a box and the list read again.
class AccountPage final : public QWidget {
    Q_OBJECT
public:
    // client: a hive client, or nullopt for Thunderbird.
    AccountPage(std::optional<MailClient> client, AccountSources sources, SettingsAccess settings,
                QWidget* parent = nullptr);
    void Fill();
    QTreeWidget* List() const { return list_; }
    QComboBox* Idents() const { return idents_; }

private:
    void Changed(QTreeWidgetItem* item);

    std::optional<MailClient> client_;
    AccountSources sources_;
    SettingsAccess settings_;
    QComboBox* idents_ = nullptr;
    QTreeWidget* list_;
    std::vector<FoundAccount> shown_;
    std::vector<Identity> identList_;
    bool filling_ = false;
};

// `TACFG`, "Autoconfigure E-Mail Accounts": a bar of clients on the left, their pages.
class AccountsWindow final : public QDialog {
    Q_OBJECT
public:
    AccountsWindow(AccountSources sources, SettingsAccess settings, QWidget* parent = nullptr);
    void Open();
    void ShowPage(int index);  // fills it
    AccountPage* Page(int index) const { return pages_.at(static_cast<size_t>(index)); }

protected:
    void hideEvent(QHideEvent* e) override;

private:
    QListWidget* bar_;
    QStackedWidget* stack_;
    std::vector<AccountPage*> pages_;
};

// `TEnumAcc`: every client, identity and account in one tree with check boxes, the
// wizard's first page; Thunderbird's profiles and accounts as a fourth client.
class AccountTreeFrame final : public QWidget {
    Q_OBJECT
public:
    AccountTreeFrame(AccountSources sources, SettingsAccess settings, QWidget* parent = nullptr);
    void EnumAccounts();
    QTreeWidget* Tree() const { return tree_; }

private:
    void TreeStateChange(QTreeWidgetItem* item);

    AccountSources sources_;
    SettingsAccess settings_;
    QTreeWidget* tree_;
    AccountTree hive_;
    std::vector<FoundAccount> thunderbird_;
    bool filling_ = false;
};

}  // namespace obx
