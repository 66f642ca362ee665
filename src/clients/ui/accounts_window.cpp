/*
 * Builds two account screens. One is a dialog with an AccountPage per mail client, picked from a
 * bar on the left. The other is a single tree frame that lists every client's identities and
 * accounts. AccountSources supplies the accounts: the registry hive for three clients, and the
 * profile roots for the nullopt client. They are read into FoundAccount records, and each widget
 * item stores its record's index under kAccountRole. Ticking a box runs install or redirect, and
 * unticking runs uninstall or restore, with any refusal shown in a warning box. The list is then
 * rebuilt through a queued call, and filling_ stops the rebuild's own check-state changes from
 * being taken as clicks.
 */
#include "clients/ui/accounts_window.h"

#include <map>

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/cp1251.h"
#include "platform/label_texts.h"
#include "platform/qt/text_boundary.h"
#include "platform/ui/app_title.h"
#include "platform/ui/dialogs.h"
#include "platform/unhandled_error.h"

namespace obx {
namespace {

// Item data role holding an index into the owning list's account vector; in the tree frame it
// holds -1 for group nodes, a hive index, or 100000 plus an index for profile accounts.
constexpr int kAccountRole = Qt::UserRole + 1;

// Text a mail client or profile holds: plain, one line, cut where it could be long.
QString Shown(const std::string& text, bool utf8) {
    // Control characters become spaces first, so a value holding a line break shows as one row.
    // Text over 200 characters keeps its first 200 plus "...", so a 250-character server name is
    // shown as 203 characters.
    std::string t = ReplaceControls(text, ' ');
    // Profile values (utf8 true) are taken as UTF-8; hive values go through ToQString instead.
    QString s = utf8 ? QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size())) : ToQString(t);
    return s.size() > 200 ? s.left(200) + QStringLiteral("...") : s;
}

// Plain text format, so outside text holding markup is shown as written and never rendered; word
// wrap lets the long notes fit the page width.
QLabel* PlainLabel(const char* name, const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

// Looks the component up in the TACFG section of the label texts, so every page shares the
// window's translated texts.
QString Said(const char* component) {
    return ToQString(LabelText("TACFG", component));
}

// Redirects or restores, saying a refusal in a box; true when done.
bool Apply(QWidget* parent, const std::function<void()>& change) {
    // Any std::exception from the change, such as an AccountError for a profile in use, is caught
    // and its what() shown as a warning. Nothing escapes to RunAtEdge, so the caller always goes
    // on to re-read its list.
    try {
        change();
        return true;
    } catch (const std::exception& e) {
        CurrentDialogs().MessageBox(parent, Shown(e.what(), true), MsgKind::Warning, MsgButtons::Ok);
        return false;
    }
}

}  // namespace

// Each lambda runs again every time a page fills: the registry is opened fresh and the roots are
// found below $HOME, so changes made outside the program show on the next fill.
AccountSources UserAccountSources() {
    return AccountSources{[] { return OpenUserRegistry(); }, [] { return ThunderbirdRoots(); }};
}

AccountPage::AccountPage(std::optional<MailClient> client, AccountSources sources,
                         SettingsAccess settings, QWidget* parent)
    : QWidget(parent), client_(client), sources_(std::move(sources)), settings_(std::move(settings)) {
    // The object name and heading follow the client: nullopt is the profile-folder page, and the
    // other three are hive clients.
    auto* layout = new QVBoxLayout(this);
    QString heading;
    if (!client_) {
        setObjectName(QStringLiteral("TAcfgTB"));
        heading = QStringLiteral("Mozilla Thunderbird");
    } else if (*client_ == MailClient::OutlookExpress) {
        setObjectName(QStringLiteral("TAcfgOE"));
        heading = QStringLiteral("Microsoft\nOutlook Express");
    } else if (*client_ == MailClient::Outlook2000) {
        setObjectName(QStringLiteral("TAcfgOU"));
        heading = QStringLiteral("Microsoft\nOutlook 2000");
    } else {
        setObjectName(QStringLiteral("TAcfgIM"));
        heading = QStringLiteral("IncrediMail XE");
    }
    QLabel* title = PlainLabel("LHeading", heading, this);
    QFont f = title->font();
    f.setPointSize(f.pointSize() + 4);
    f.setBold(true);
    title->setFont(f);
    layout->addWidget(title);
    // Only hive clients other than MailClient::Outlook2000 have identities. For that client and
    // for the profile page idents_ stays nullptr, which Fill checks before using it.
    if (client_ && *client_ != MailClient::Outlook2000) {
        auto* row = new QHBoxLayout;
        row->addWidget(PlainLabel("LIdents", QStringLiteral("Identities:"), this));
        idents_ = new QComboBox(this);
        idents_->setObjectName(QStringLiteral("Idents"));
        idents_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        idents_->setMinimumContentsLength(20);
        row->addWidget(idents_, 1);
        layout->addLayout(row);
        // A new identity refills the list. This is skipped while Fill itself clears and refills
        // the combo, which emits this same signal.
        connect(idents_, &QComboBox::currentIndexChanged, this, [this] {
            if (!filling_)
                RunAtEdge("accounts page", [this] { Fill(); });
        });
    }
    list_ = new QTreeWidget(this);
    list_->setObjectName(client_ && *client_ == MailClient::Outlook2000 ? QStringLiteral("OUAccs")
                                                                         : QStringLiteral("OEAccs"));
    list_->setRootIsDecorated(false);
    list_->setTextElideMode(Qt::ElideRight);
    // Column 0 holds only the check box. The profile page adds Client and State, making seven
    // columns, which Fill's texts for columns 5 and 6 rely on.
    QStringList columns{QString(), QStringLiteral("ID"), QStringLiteral("Login"),
                        QStringLiteral("Server"), QStringLiteral("Port")};
    if (!client_)
        columns << QStringLiteral("Client") << QStringLiteral("State");
    list_->setHeaderLabels(columns);
    list_->header()->setSectionResizeMode(QHeaderView::Interactive);
    list_->setColumnWidth(0, 28);
    // The ID column is wider on the profile page because there it shows the account's name rather
    // than a short id.
    list_->setColumnWidth(1, client_ ? 90 : 200);
    layout->addWidget(list_, 1);
    if (!client_)
        layout->addWidget(PlainLabel("LThunderbirdNote", QString::fromLatin1(kThunderbirdNote), this));
    // Only a change in column 0, the check box, acts. Changes made during a fill are ignored
    // through filling_.
    connect(list_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (!filling_ && column == 0)
            RunAtEdge("accounts page", [this, item] { Changed(item); });
    });
}

void AccountPage::Fill() {
    // Kept set until the end, so that clear, setCheckState and the combo refill below reach
    // neither Changed nor a nested Fill.
    filling_ = true;
    list_->clear();
    // shown_ is rebuilt in step with the list, because item data indexes into it.
    shown_.clear();
    // One settings snapshot serves the whole fill; its LogSeparator is passed on to the account
    // readers.
    const Settings sets = settings_.get();
    if (client_) {
        auto reg = sources_.openHive();
        std::string key;
        if (idents_) {
            const int chosen = idents_->currentIndex();
            // The combo is filled from the hive only when it is empty or nothing is chosen. A
            // refill after a change therefore keeps the identity the user picked; with no
            // identities the index becomes -1.
            if (idents_->count() == 0 || chosen < 0) {
                identList_ = GetIdents(*reg, *client_);
                idents_->clear();
                for (const Identity& i : identList_)
                    idents_->addItem(Shown(i.name, false));
                idents_->setCurrentIndex(identList_.empty() ? -1 : 0);
            }
            // PageAccountsKey turns client, identity list and chosen index into the registry key
            // whose accounts are listed. An empty list with -1 serves clients without identities.
            key = PageAccountsKey(*client_, identList_, idents_->currentIndex());
        } else {
            key = PageAccountsKey(*client_, {}, -1);
        }
        for (AccountRecord& rec : GetAccounts(*reg, *client_, key, sets.LogSeparator)) {
            FoundAccount f;
            f.id = rec.id;
            f.client = LayoutOf(*client_).title;
            f.server = rec.server;
            f.port = rec.port;
            f.login = rec.login;
            f.state = rec.redirected ? RedirectState::Redirected : RedirectState::Direct;
            // The full key path is the page key, a backslash and the account id. Changed later
            // hands it with the record to InstallAccount or UnInstallAccount.
            f.hive = HiveAccount{rec.id, *client_, key + "\\" + rec.id, rec};
            shown_.push_back(std::move(f));
        }
    } else {
        for (ThunderbirdAccount& t : FindThunderbirdAccounts(sources_.roots(), sets.LogSeparator)) {
            // Profile accounts are moved whole into a FoundAccount, which keeps the account in tb
            // for a later redirect or restore.
            shown_.push_back(FoundFromThunderbird(std::move(t)));
        }
    }
    for (size_t i = 0; i < shown_.size(); ++i) {
        const FoundAccount& a = shown_[i];
        const bool utf8 = a.thunderbird;
        auto* item = new QTreeWidgetItem(list_);
        // The row's index in shown_ (the third account gets 2); Changed reads it back and checks
        // it against shown_'s size.
        item->setData(0, kAccountRole, static_cast<int>(i));
        // On the profile page column 1 shows the account's name, and the full id appears only as
        // the tooltip.
        item->setText(1, Shown(a.thunderbird ? a.tb.name : a.id, utf8));
        item->setToolTip(1, Shown(a.id, utf8));
        item->setText(2, Shown(a.login, utf8));
        item->setText(3, Shown(a.server, utf8));
        item->setText(4, Shown(a.port, utf8));
        if (a.thunderbird) {
            item->setText(5, Shown(a.client + " / " + a.tb.profile, utf8));
            item->setText(6, a.state == RedirectState::Imap ? Said("LImap")
                             : a.state == RedirectState::Redirected ? Said("LThroughObx")
                                                                   : Said("LDirect"));
        }
        // IMAP accounts cannot be redirected, so they get no check box and are greyed out.
        if (a.state == RedirectState::Imap) {
            item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
            item->setDisabled(true);
        } else {
            // The box mirrors the current state, so unticking a checked row asks for a restore and
            // ticking an unchecked one for a redirect.
            item->setCheckState(0, a.state == RedirectState::Redirected ? Qt::Checked : Qt::Unchecked);
        }
    }
    filling_ = false;
}

void AccountPage::Changed(QTreeWidgetItem* item) {
    const int index = item->data(0, kAccountRole).toInt();
    if (index < 0 || index >= static_cast<int>(shown_.size()))
        return;
    // A copy independent of shown_, which the queued Fill clears and rebuilds.
    const FoundAccount a = shown_[index];
    const bool on = item->checkState(0) == Qt::Checked;
    const Settings sets = settings_.get();
    // Acts only when the tick disagrees with the known state. For profile accounts, ticking an
    // already redirected one or unticking a direct one does nothing.
    Apply(this, [&] {
        if (a.thunderbird) {
            if (on && a.state != RedirectState::Redirected)
                RedirectThunderbird(a.tb, sets);
            else if (!on && a.state == RedirectState::Redirected)
                RestoreThunderbird(a.tb, sets);
            return;
        }
        // The hive is opened afresh for each change, and the proxy port for InstallAccount is
        // derived from the Binding setting.
        auto reg = sources_.openHive();
        if (on)
            InstallAccount(*reg, a.hive.kind, a.hive.keyPath, a.hive.rec, sets.LogSeparator,
                           ProxyPortFromBinding(sets.Binding));
        else
            UnInstallAccount(*reg, a.hive.kind, a.hive.keyPath, a.hive.rec);
    });
    // What the client's settings say now, whether the change was made or refused; later,
    // as the item that signalled goes with the list.
    QMetaObject::invokeMethod(this, [this] { RunAtEdge("accounts page", [this] { Fill(); }); },
                              Qt::QueuedConnection);
}

AccountsWindow::AccountsWindow(AccountSources sources, SettingsAccess settings, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("TACFG"));
    setWindowTitle(QStringLiteral("Autoconfigure E-Mail Accounts"));
    auto* outer = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(PlainLabel("LAccounts", QStringLiteral("E-Mail Accounts"), this));
    bar_ = new QListWidget(this);
    bar_->setObjectName(QStringLiteral("RzGroup1"));
    // Bar rows follow the same order as the pages built below, so a bar row number is also the
    // stack and pages_ index; index 3 is the profile page.
    for (const char* item : {"Outlook Express", "Microsoft Outlook 2000", "IncrediMail", "Thunderbird"})
        bar_->addItem(QString::fromLatin1(item));
    bar_->setFixedWidth(180);
    left->addWidget(bar_);
    row->addLayout(left);
    stack_ = new QStackedWidget(this);
    const std::optional<MailClient> clients[] = {MailClient::OutlookExpress, MailClient::Outlook2000,
                                                 MailClient::IncrediMail, std::nullopt};
    // Each page gets its own copy of the sources and the settings access.
    for (const auto& c : clients) {
        pages_.push_back(new AccountPage(c, sources, settings, stack_));
        stack_->addWidget(pages_.back());
    }
    row->addWidget(stack_, 1);
    outer->addLayout(row, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("Close"));
    buttons->addWidget(close);
    outer->addLayout(buttons);
    // Close only hides the dialog, so the window and its pages live on; hideEvent restores the
    // title.
    connect(close, &QPushButton::clicked, this, &QDialog::hide);
    // The clicked row number selects the page, and ShowPage ignores numbers outside 0 to 3.
    connect(bar_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        RunAtEdge("accounts window", [this, item] { ShowPage(bar_->row(item)); });
    });
    resize(820, 420);
}

void AccountsWindow::ShowPage(int index) {
    if (index < 0 || index >= static_cast<int>(pages_.size()))
        return;
    // Bar and stack are set together, and the page is read again every time it is shown, so it
    // reflects changes made elsewhere.
    bar_->setCurrentRow(index);
    stack_->setCurrentIndex(index);
    pages_[index]->Fill();
}

void AccountsWindow::Open() {
    AppTitle::Set(QStringLiteral("OBX Autoconfigure"));
    // Thunderbird first where it has accounts: that is the client people use here.
    ShowPage(0);
    // Page 0 is shown and filled first. Only when it lists no accounts is the profile page read,
    // and it is switched to only if it lists some; otherwise page 0 stays, even when empty.
    if (pages_[0]->List()->topLevelItemCount() == 0) {
        pages_[3]->Fill();
        if (pages_[3]->List()->topLevelItemCount() > 0)
            ShowPage(3);
    }
    // raise and activateWindow bring an already open window to the front.
    show();
    raise();
    activateWindow();
}

void AccountsWindow::hideEvent(QHideEvent* e) {
    // Undoes the title set in Open, whatever hid the window.
    AppTitle::Restore();
    QDialog::hideEvent(e);
}

AccountTreeFrame::AccountTreeFrame(AccountSources sources, SettingsAccess settings, QWidget* parent)
    : QWidget(parent), sources_(std::move(sources)), settings_(std::move(settings)) {
    setObjectName(QStringLiteral("EnumAcc1"));
    auto* layout = new QVBoxLayout(this);
    // Fixed captions given as byte strings and converted through ToQString.
    QLabel* please = PlainLabel(
        "LPleaseCheck",
        ToQString("\xCF\xEE\xE6\xE0\xEB\xF3\xE9\xF1\xF2\xE0 \xEE\xF2\xEC\xE5\xF2\xFC\xF2\xE5 \xF3\xF7\xE5\xF2\xED\xFB\xE5 \xE7\xE0\xEF\xE8\xF1\xE8 \xEA\xEE\xF2\xEE\xF0\xFB\xE5 \xE4\xEE\xEB\xE6\xED\xFB \xEF\xF0\xEE\xE2\xE5\xF0\xFF\xF2\xFC\xF1\xFF \xF7\xE5\xF0\xE5\xE7 Ombrix"),
        this);
    layout->addWidget(please);
    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("Tree"));
    tree_->setHeaderHidden(true);
    tree_->setTextElideMode(Qt::ElideRight);
    layout->addWidget(tree_, 1);
    QLabel* attention = PlainLabel(
        "LAttention",
        ToQString("\xC2\xED\xE8\xEC\xE0\xED\xE8\xE5!!! \xCF\xEE\xF1\xEB\xE5 \xE0\xE2\xF2\xEE\xEA\xEE\xED\xF4\xE8\xE3\xF3\xF0\xE0\xF6\xE8\xE8 \xE0\xEA\xEA\xE0\xF3\xED\xF2\xEE\xE2\n\xC2\xFB \xE4\xEE\xEB\xE6\xED\xFB \xEF\xE5\xF0\xE5\xE7\xE0\xEF\xF3\xF1\xF2\xE8\xF2\xFC \xEF\xEE\xF7\xF2\xEE\xE2\xEE\xE3\xEE \xEA\xEB\xE8\xE5\xED\xF2\xE0"),
        this);
    attention->setStyleSheet(QStringLiteral("color: red"));
    layout->addWidget(attention);
    layout->addWidget(PlainLabel("LThunderbirdNote", QString::fromLatin1(kThunderbirdNote), this));
    auto* manual = new QPushButton(
        ToQString("\xCA\xE0\xEA \xEF\xE5\xF0\xE5\xED\xE0\xF1\xF2\xF0\xEE\xE8\xF2\xFC \xE4\xF0\xF3\xE3\xE8\xE5 \xEF\xEE\xF7\xF2\xEE\xE2\xFB\xE5 \xEA\xEB\xE8\xE5\xED\xF2\xFB \xE2\xF0\xF3\xF7\xED\xF3\xFE"),
        this);
    manual->setObjectName(QStringLiteral("RzBitBtn1"));
    layout->addWidget(manual, 0, Qt::AlignLeft);
    // The column argument is ignored because the tree has a single column.
    connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
        if (!filling_)
            RunAtEdge("account tree", [this, item] { TreeStateChange(item); });
    });
}

void AccountTreeFrame::EnumAccounts() {
    filling_ = true;
    tree_->clear();
    const Settings sets = settings_.get();
    {
        auto reg = sources_.openHive();
        // hive_ keeps the accounts that the tree's non-negative indexes point into;
        // TreeStateChange reads it.
        hive_ = obx::EnumAccounts(*reg, sets.LogSeparator);
    }
    // Recursive builder: each node gets an item under its parent, or at top level, with its
    // account index as data. Only nodes with an index of 0 or more get a check box, and every node
    // is expanded.
    std::function<void(QTreeWidgetItem*, const AccountNode&)> add = [&](QTreeWidgetItem* parent,
                                                                         const AccountNode& node) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
        item->setText(0, Shown(node.text, false));
        item->setData(0, kAccountRole, node.account);
        if (node.account >= 0)
            item->setCheckState(0, node.checked ? Qt::Checked : Qt::Unchecked);
        for (const AccountNode& child : node.children)
            add(item, child);
        item->setExpanded(true);
    };
    for (const AccountNode& root : hive_.roots)
        add(nullptr, root);

    thunderbird_.clear();
    for (ThunderbirdAccount& t : FindThunderbirdAccounts(sources_.roots(), sets.LogSeparator)) {
        FoundAccount f;
        f.id = t.id;
        f.state = t.state;
        f.thunderbird = true;
        f.tb = std::move(t);
        thunderbird_.push_back(std::move(f));
    }
    // Profile accounts form one more top-level branch, added only when there are any, with one
    // node per client and profile pair.
    if (!thunderbird_.empty()) {
        auto* client = new QTreeWidgetItem(tree_);
        client->setText(0, QStringLiteral("Thunderbird"));
        client->setData(0, kAccountRole, -1);
        std::map<std::string, QTreeWidgetItem*> profiles;
        for (size_t i = 0; i < thunderbird_.size(); ++i) {
            const ThunderbirdAccount& t = thunderbird_[i].tb;
            const std::string profileKey = t.client + " / " + t.profile;
            // A reference into the map, so the first account of a profile creates the node and
            // later ones find it; two accounts of one profile share one node.
            QTreeWidgetItem*& profile = profiles[profileKey];
            if (!profile) {
                profile = new QTreeWidgetItem(client);
                profile->setText(0, Shown(profileKey, true));
                profile->setData(0, kAccountRole, -1);
            }
            auto* item = new QTreeWidgetItem(profile);
            // The text is built from the real mailbox's server and login, not from the host and
            // user name configured now.
            QString text = Shown(AccountNodeText(t.name, t.real.server, t.real.login), true);
            // Offset by 100000 so TreeStateChange can tell profile accounts from hive indexes; the
            // fourth profile account gets 100003. Hive indexes must stay below 100000 for this to
            // hold.
            item->setData(0, kAccountRole, 100000 + static_cast<int>(i));
            if (t.state == RedirectState::Imap) {
                text += QStringLiteral("  (") + Said("LImap") + QLatin1Char(')');
                item->setDisabled(true);
            } else {
                item->setCheckState(0, t.state == RedirectState::Redirected ? Qt::Checked : Qt::Unchecked);
            }
            item->setText(0, text);
        }
        tree_->expandAll();
    }
    filling_ = false;
}

void AccountTreeFrame::TreeStateChange(QTreeWidgetItem* item) {
    const int index = item->data(0, kAccountRole).toInt();
    if (index < 0)
        return;  // a client, identity or profile node
    const bool on = item->checkState(0) == Qt::Checked;
    const Settings sets = settings_.get();
    // 100000 and above is a profile account: 100003 is thunderbird_[3].
    if (index >= 100000) {
        const size_t i = static_cast<size_t>(index - 100000);
        if (i >= thunderbird_.size())
            return;
        const FoundAccount a = thunderbird_[i];
        Apply(this, [&] {
            // Redirects only a direct account and restores only a redirected one; an IMAP account
            // has no box to change.
            if (on && a.state == RedirectState::Direct)
                RedirectThunderbird(a.tb, sets);
            else if (!on && a.state == RedirectState::Redirected)
                RestoreThunderbird(a.tb, sets);
        });
    } else if (static_cast<size_t>(index) < hive_.accounts.size()) {
        const MailClientAccount a = hive_.accounts[index];
        // Rebuilds an AccountRecord from the stored account's fields, in the form InstallAccount
        // and UnInstallAccount take.
        const AccountRecord rec{a.keyPath, a.login, a.server, a.port, a.redirected};
        Apply(this, [&] {
            auto reg = sources_.openHive();
            if (on && !a.redirected)
                InstallAccount(*reg, a.kind, a.keyPath, rec, sets.LogSeparator,
                               ProxyPortFromBinding(sets.Binding));
            else if (!on && a.redirected)
                UnInstallAccount(*reg, a.kind, a.keyPath, rec);
        });
    }
    // Deferred because EnumAccounts clears the tree, deleting the item whose signal is still being
    // handled. The queued call runs only after that handler has returned, whether the change was
    // made or refused.
    QMetaObject::invokeMethod(this, [this] { RunAtEdge("account tree", [this] { EnumAccounts(); }); },
                              Qt::QueuedConnection);
}

}  // namespace obx
