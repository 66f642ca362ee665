/*
 * Builds the settings window as a tab widget of pages whose controls are found again by
 * objectName, and moves values between them and the stored Settings record. Each programmatic show
 * refills the shield list, the language list and the address and port choices, then loads the
 * record into the controls through SetsToControls. OK runs SaveContr, which reads the stored
 * record again, overlays the controls' values and saves it. OK then hides the window and lets the
 * hooks rerun setup and report ports that could not be bound. The notification text, the secret
 * code, the chosen shield and the site address are kept in members between load and save, since no
 * control holds them. Program-supplied hooks provide languages, addresses, services, folder choice
 * and URL opening, and each is tested before use.
 */
#include "config/ui/settings_window.h"

#include <filesystem>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QMouseEvent>
#include <QShowEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMovie>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "config/settings_store.h"
#include "config/ui/answer_editor.h"
#include "platform/qt/text_boundary.h"
#include "platform/ui/app_title.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/pictures.h"
#include "platform/unhandled_error.h"

namespace obx {
namespace {

// The item order is the stored value. DeleteAfter is saved and restored as this combo's
// currentIndex, so inserting or reordering items shifts what every stored value means.
const char* const kDeleteAfterItems[] = {"Never", "1 day", "2 day", "7 day", "month"};
// The position in this list is stored as UpdatePeriod, so the order must stay fixed.
const char* const kUpTimeItems[] = {"5 minute", "10 minute (recomend)", "30 minute",
                                    "1 hour",   "2 hour",               "3 hour",
                                    "6 hour",   "12 hour",              "1 day"};
// The position in this list becomes the button id, which is stored as FilterLevel, so the order
// must stay fixed.
const char* const kFLevelItems[] = {
    "No filtration", "Low level (only personal block list)",
    "Medium level (personal and safety block list) - RECOMEND",
    "High level (include non safety rules)", "Extra level (only my personal while list)"};

// Names and captions here are Latin-1 literals.
QString Q(const char* latin1) {
    return QString::fromLatin1(latin1);
}

template <class W>
W* Named(W* w, const char* name) {
    w->setObjectName(Q(name));
    return w;
}

// The buddy lets a mnemonic in the label move focus to the control.
QLabel* Label(const char* name, const char* text, QWidget* buddy) {
    auto* l = Named(new QLabel(Q(text)), name);
    l->setBuddy(buddy);
    return l;
}

QSpinBox* Number(const char* name, int max) {
    auto* s = Named(new QSpinBox, name);
    // 0 stays loadable: a first-run 0 must come back unchanged from a round trip.
    s->setRange(0, max);
    return s;
}

// EnumShields lists names from this folder and ShieldsListClick rebuilds paths from the same
// folder, so a listed name always maps back to a file there.
QString ShieldsFolder() {
    return ResourcePath(QStringLiteral("images"));
}

}  // namespace

// Qt::Window makes this a top-level window even when it has a parent, so ApplicationWindows and
// the language code see it.
SettingsWindow::SettingsWindow(SettingsWindowHooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Window), hooks_(std::move(hooks)) {
    setObjectName(QStringLiteral("ST"));
    setWindowTitle(QStringLiteral("Ombrix Settings"));
    // Parented to this window, so it is destroyed with it and can be reused for every edit.
    editor_ = new AnswerEditor(this);

    auto* root = new QVBoxLayout(this);
    pages_ = Named(new QTabWidget, "PageControl1");
    // Every page's tab in sight: the window is as wide as the tabs need.
    pages_->setUsesScrollButtons(false);
    root->addWidget(pages_);
    // Each page is a named widget. That lets a language entry reach its tab caption through
    // TabsOf, and lets OpenOnServerPage find "TabServer".
    auto page = [this](const char* name, const char* caption) {
        auto* w = Named(new QWidget, name);
        pages_->addTab(w, Q(caption));
        return w;
    };

    // General
    {
        auto* form = new QFormLayout(page("TabGeneral", "General"));
        for (const char* name : {"Username", "Email", "Organization"}) {
            auto* edit = Named(new QLineEdit, name);
            const std::string caption = std::string(name) + ":";
            const std::string labelName = std::string("L") + name;
            // The label's name is "L" plus the field name. For example, "Email" gets label
            // "LEmail" with text "Email:", and "Username" is the exception shown as "Name:".
            form->addRow(Label(labelName.c_str(), name == std::string("Username") ? "Name:" : caption.c_str(), edit), edit);
        }
        auto* panel = Named(new QWidget, "Panel2");
        auto* row = new QHBoxLayout(panel);
        row->setContentsMargins(0, 0, 0, 0);
        auto* langs = Named(new QComboBox, "LangList");
        row->addWidget(Label("LLanguage", "Language:", langs));
        row->addWidget(langs, 1);
        form->addRow(panel);
        // activated fires only on the user's choice, not on setCurrentIndex, so EnumLangs
        // resetting the index to -1 never triggers a switch.
        connect(langs, &QComboBox::activated, this, &SettingsWindow::LangListChange);
    }
    // Internet
    {
        auto* box = new QVBoxLayout(page("TabInternet", "Internet"));
        auto* use = Named(new QCheckBox(QStringLiteral("Use proxy server")), "PROXYUse");
        box->addWidget(use);
        // A container for the server, port and authentication rows; SyncPanels shows it only while
        // PROXYUse is checked.
        auto* vis = Named(new QWidget, "USEProxyVIS");
        auto* form = new QFormLayout(vis);
        auto* server = Named(new QLineEdit, "PROXYServer");
        form->addRow(Label("LPROXYServer", "Proxy server name or ip address:", server), server);
        auto* port = Number("PROXYPort", 65535);
        form->addRow(Label("LPROXYPort", "Port:", port), port);
        auto* auth = Named(new QCheckBox(QStringLiteral("Authentication require")), "PROXYAuth");
        form->addRow(auth);
        auto* authVis = Named(new QWidget, "PROXYAuthVis");
        auto* authForm = new QFormLayout(authVis);
        auto* user = Named(new QLineEdit, "PROXYUser");
        authForm->addRow(Label("LPROXYUser", "Username:", user), user);
        auto* pass = Named(new QLineEdit, "PROXYPass");
        pass->setEchoMode(QLineEdit::Password);
        authForm->addRow(Label("LPROXYPass", "Password:", pass), pass);
        form->addRow(authVis);
        box->addWidget(vis);
        auto* timeoutForm = new QFormLayout;
        auto* timeout = Number("TimeOut", 100000);
        timeoutForm->addRow(Label("LTimeOut", "Timeout:", timeout), timeout);
        box->addLayout(timeoutForm);
        box->addStretch();
        // Both toggles call SyncPanels, which recomputes every panel from its check box rather
        // than only the one toggled.
        connect(use, &QCheckBox::toggled, this, &SettingsWindow::SyncPanels);
        connect(auth, &QCheckBox::toggled, this, &SettingsWindow::SyncPanels);
    }
    // SMTP
    {
        auto* form = new QFormLayout(page("TabSMTP", "SMTP"));
        auto* server = Named(new QLineEdit, "SMTPServer");
        form->addRow(Label("LSMTPServer", "SMTP server name or ip address:", server), server);
        auto* port = Number("SMTPPort", 65535);
        form->addRow(Label("LSMTPPort", "Port:", port), port);
        auto* auth = Named(new QCheckBox(QStringLiteral("Authentication require")), "SMTPAuth");
        form->addRow(auth);
        auto* authVis = Named(new QWidget, "SMTPAuthVis");
        auto* authForm = new QFormLayout(authVis);
        auto* user = Named(new QLineEdit, "SMTPUser");
        authForm->addRow(Label("LSMTPUser", "Username:", user), user);
        auto* pass = Named(new QLineEdit, "SMTPPass");
        pass->setEchoMode(QLineEdit::Password);
        authForm->addRow(Label("LSMTPPass", "Password:", pass), pass);
        form->addRow(authVis);
        connect(auth, &QCheckBox::toggled, this, &SettingsWindow::SyncPanels);
    }
    // Server
    {
        auto* grid = new QGridLayout(page("TabServer", "Server"));
        auto* bind = Named(new QListWidget, "BindList");
        // Several rows can be selected; RemButClick deletes all of them at once.
        bind->setSelectionMode(QAbstractItemView::ExtendedSelection);
        grid->addWidget(Label("LBindList", "Binding:", bind), 0, 0);
        grid->addWidget(bind, 1, 0, 4, 1);
        auto* ip = Named(new QComboBox, "IPList");
        // Editable, so the user may type an address or port that is not among the offered items.
        ip->setEditable(true);
        auto* port = Named(new QComboBox, "IPPort");
        port->setEditable(true);
        auto* add = Named(new QPushButton(QStringLiteral("<< Add")), "AddBut");
        auto* rem = Named(new QPushButton(QStringLiteral("Remove >>")), "RemBut");
        grid->addWidget(add, 1, 1);
        grid->addWidget(rem, 2, 1);
        grid->addWidget(Label("LIPList", "IP address:", ip), 0, 2);
        grid->addWidget(ip, 1, 2);
        grid->addWidget(Label("LIPPort", "Port:", port), 2, 2);
        grid->addWidget(port, 3, 2);
        auto* form = new QFormLayout;
        auto* sep = Named(new QLineEdit, "LogSeparator");
        form->addRow(Label("LLogSeparator", "Login/password Separator:", sep), sep);
        auto* del = Named(new QComboBox, "DeleteAfter");
        for (const char* item : kDeleteAfterItems) del->addItem(Q(item));
        form->addRow(Label("LDeleteAfter", "Delete blocked messages from server after:", del), del);
        auto* limitRow = new QHBoxLayout;
        auto* limit = Named(new QSpinBox, "MessagesLimit");
        limit->setRange(1, 65535);
        limit->setValue(500);
        limitRow->addWidget(limit);
        limitRow->addWidget(Named(new QLabel(QStringLiteral("(0 - no limitation)")), "LMessagesLimit2"));
        form->addRow(Label("LMessagesLimit", "Messages limit:", limit), limitRow);
        // The check shows "show errors", while the record stores NoErrors; load and save invert
        // it.
        form->addRow(Named(new QCheckBox(QStringLiteral("Show Errors Dialog")), "NoErrors"));
        grid->addLayout(form, 5, 0, 1, 3);
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(2, 1);
        connect(add, &QPushButton::clicked, this, &SettingsWindow::AddButClick);
        connect(rem, &QPushButton::clicked, this, &SettingsWindow::RemButClick);
        // Remove is enabled only while at least one row is selected.
        connect(bind, &QListWidget::itemSelectionChanged, this,
                [bind, rem] { rem->setEnabled(!bind->selectedItems().isEmpty()); });
    }
    // Design
    {
        auto* grid = new QGridLayout(page("TabDesign", "Design"));
        auto* gif = Named(new QLabel, "GIF");
        gif->setMinimumSize(96, 96);
        gif->setAlignment(Qt::AlignCenter);
        auto* shields = Named(new QListWidget, "ShieldsList");
        grid->addWidget(gif, 0, 0);
        grid->addWidget(shields, 0, 1);
        auto* link = Named(new QLabel(QStringLiteral("Visit our site for more pictures")), "LDisOurSite");
        link->setTextFormat(Qt::PlainText);
        link->setCursor(Qt::PointingHandCursor);
        link->setStyleSheet(QStringLiteral("color: blue; text-decoration: underline"));
        // The label has no click signal; eventFilter turns a mouse release on it into
        // LDisOurSiteClick.
        link->installEventFilter(this);
        grid->addWidget(link, 1, 0, 1, 2);
        grid->addWidget(Named(new QCheckBox(QStringLiteral("Show hints")), "ShowHints"), 2, 0, 1, 2);
        grid->addWidget(Named(new QCheckBox(QStringLiteral("Use XP Hints")), "XPStyleHints"), 3, 0, 1, 2);
        connect(shields, &QListWidget::itemClicked, this, &SettingsWindow::ShieldsListClick);
    }
    // Updates
    {
        auto* box = new QVBoxLayout(page("TabUpdates", "Updates"));
        box->addWidget(Named(new QRadioButton(QStringLiteral("Update rules before check mail (RECOMEND)")), "UP1"));
        box->addWidget(Named(new QRadioButton(QStringLiteral("Update rules every time")), "UP2"));
        auto* form = new QFormLayout;
        auto* up = Named(new QComboBox, "UpTime");
        for (const char* item : kUpTimeItems) up->addItem(Q(item));
        form->addRow(Label("LUpTime", "Update every:", up), up);
        box->addLayout(form);
        box->addStretch();
    }
    // Filter
    {
        auto* box = new QVBoxLayout(page("TabFilter", "Filter"));
        auto* level = Named(new QGroupBox(QStringLiteral("Filtration level:")), "FLevel");
        auto* levels = new QVBoxLayout(level);
        auto* group = new QButtonGroup(level);
        group->setObjectName(QStringLiteral("FLevelItems"));
        int i = 0;
        for (const char* item : kFLevelItems) {
            auto* r = new QRadioButton(Q(item));
            // Button ids 0 to 4 equal the list positions, and FilterLevel is read and written as
            // these ids. The radios end up children of the group box through its layout, so
            // GroupItem treats them as the box's items.
            r->setObjectName(QStringLiteral("FLevel_%1").arg(i));
            group->addButton(r, i++);
            levels->addWidget(r);
        }
        box->addWidget(level);
        auto* notif = Named(new QCheckBox(QStringLiteral("Send notification to sender (recomend for extra level)")),
                            "SendNotif");
        box->addWidget(notif);
        auto* edit = Named(new QPushButton(QStringLiteral("Edit notify...")), "Editnotify");
        box->addWidget(edit, 0, Qt::AlignLeft);
        box->addStretch();
        // This covers the user's toggles. A load that sets the same value emits no toggled, so
        // SyncPanels also sets the button's state.
        connect(notif, &QCheckBox::toggled, edit, &QWidget::setEnabled);
        connect(edit, &QPushButton::clicked, this, &SettingsWindow::EditnotifyClick);
    }
    // Directories
    {
        auto* grid = new QGridLayout(page("TabDirectories", "Directories"));
        auto* spam = Named(new QLineEdit, "SpamFolder");
        auto* spamBtn = Named(new QPushButton(QStringLiteral("...")), "SpamFolderButton");
        grid->addWidget(Label("LSpamFolder", "Claims folder:", spam), 0, 0, 1, 2);
        grid->addWidget(spam, 1, 0);
        grid->addWidget(spamBtn, 1, 1);
        grid->addWidget(Named(new QCheckBox(QStringLiteral("Add to black list spamer address from claims")),
                              "ClaimToBlackList"),
                        2, 0, 1, 2);
        auto* data = Named(new QLineEdit, "AppdataFolder");
        auto* dataBtn = Named(new QPushButton(QStringLiteral("...")), "AppdataFolderButton");
        grid->addWidget(Label("LAppdataFolder", "Application data folder:", data), 3, 0, 1, 2);
        grid->addWidget(data, 4, 0);
        grid->addWidget(dataBtn, 4, 1);
        auto* note = Named(new QLabel(QStringLiteral("Copy files from old folder to new before change application folder")),
                           "LCopyNote");
        note->setStyleSheet(QStringLiteral("color: red"));
        note->setWordWrap(true);
        grid->addWidget(note, 5, 0, 1, 2);
        grid->setRowStretch(6, 1);
        // The hook, when present, replaces the standard folder dialog. An empty result, such as a
        // cancelled dialog, leaves the field unchanged.
        auto choose = [this](QLineEdit* edit) {
            const QString start = edit->text();
            const QString chosen = hooks_.chooseFolder
                                       ? hooks_.chooseFolder(this, start)
                                       : QFileDialog::getExistingDirectory(this, QString(), start);
            if (!chosen.isEmpty())
                edit->setText(chosen);
        };
        connect(spamBtn, &QPushButton::clicked, this, [choose, spam] { choose(spam); });
        connect(dataBtn, &QPushButton::clicked, this, [choose, data] { choose(data); });
    }

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    auto* ok = Named(new QPushButton(QStringLiteral("OK")), "OK");
    ok->setDefault(true);
    auto* cancel = Named(new QPushButton(QStringLiteral("Cancel")), "Cancel");
    auto* help = Named(new QPushButton(QStringLiteral("Help")), "Help");
    help->setEnabled(false);
    bottom->addWidget(ok);
    bottom->addWidget(cancel);
    bottom->addWidget(help);
    root->addLayout(bottom);
    connect(ok, &QPushButton::clicked, this, &SettingsWindow::OKClick);
    connect(cancel, &QPushButton::clicked, this, &SettingsWindow::CancelClick);
}

SettingsWindow::~SettingsWindow() = default;

void SettingsWindow::Open() {
    // An already visible window is only brought forward and is not reloaded, so edits not yet
    // saved stay in the controls.
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
    show();
    raise();
    activateWindow();
}

void SettingsWindow::OpenOnServerPage() {
    Open();
    pages_->setCurrentWidget(findChild<QWidget*>(QStringLiteral("TabServer")));
}

void SettingsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events from the window system, such as restoring a minimized window, are spontaneous
    // and skip the reload. Only a show() call refills the lists and reloads the record.
    if (event->spontaneous())
        return;
    // The application title is set on each programmatic show and restored on the matching hide.
    AppTitle::Set(QStringLiteral("OBX Settings"));
    EnumShields();
    EnumLangs();
    RunAtEdge("settings: local addresses", [this] { PopulateIPAddresses(); });
    SetsToControls();
}

void SettingsWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        AppTitle::Restore();
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
    // Only a release on the link label is handled, and returning true stops further handling of
    // that event.
    if (event->type() == QEvent::MouseButtonRelease &&
        watched->objectName() == QStringLiteral("LDisOurSite")) {
        LDisOurSiteClick();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SettingsWindow::LDisOurSiteClick() {
    // Nothing happens without a loaded page address or an opening hook. Otherwise the address is
    // opened with "?fromobx" appended.
    if (softPage_.empty() || !hooks_.openUrl)
        return;
    hooks_.openUrl(ToQString(softPage_) + QStringLiteral("?fromobx"));
}

void SettingsWindow::EnumShields() {
    auto* list = findChild<QListWidget*>(QStringLiteral("ShieldsList"));
    list->clear();
    const QDir dir(ShieldsFolder());
    // Files are listed sorted by name with the 4-character ".gif" cut off. For example, "red.gif"
    // is shown as "red", and ShieldsListClick adds the extension back.
    for (const QString& f : dir.entryList({QStringLiteral("*.gif")}, QDir::Files, QDir::Name))
        list->addItem(f.left(f.size() - 4));
}

void SettingsWindow::EnumLangs() {
    auto* list = findChild<QComboBox*>(QStringLiteral("LangList"));
    list->clear();
    if (hooks_.languages)
        list->addItems(hooks_.languages());
    // No language is shown as selected. The language row is hidden when the hook is missing or
    // returns no languages.
    list->setCurrentIndex(-1);
    findChild<QWidget*>(QStringLiteral("Panel2"))->setVisible(list->count() > 0);
}

void SettingsWindow::PopulateIPAddresses() {
    auto* ip = findChild<QComboBox*>(QStringLiteral("IPList"));
    auto* port = findChild<QComboBox*>(QStringLiteral("IPPort"));
    ip->clear();
    port->clear();
    // The loopback address always comes first. Each local address is converted by BindingAddress,
    // and findText skips any address already in the list.
    ip->addItem(QStringLiteral("127.0.0.1"));
    const auto addresses = hooks_.localAddresses ? hooks_.localAddresses() : std::vector<std::string>{};
    for (const std::string& a : addresses) {
        const QString entry = QString::fromStdString(BindingAddress(a));
        if (ip->findText(entry) < 0)
            ip->addItem(entry);
    }
    // Without a services hook the system's service list is used; each port is shown through
    // PortDescription.
    const auto services = hooks_.services ? hooks_.services() : SystemServices();
    for (const ServicePort& s : services)
        port->addItem(ToQString(PortDescription(s.port, s.names)));
    ip->setCurrentIndex(0);
    port->setCurrentIndex(-1);
}

// All four check boxes are read on every call, so any toggle, or a load, leaves every panel
// consistent.
void SettingsWindow::SyncPanels() {
    findChild<QWidget*>(QStringLiteral("USEProxyVIS"))
        ->setVisible(findChild<QCheckBox*>(QStringLiteral("PROXYUse"))->isChecked());
    findChild<QWidget*>(QStringLiteral("PROXYAuthVis"))
        ->setVisible(findChild<QCheckBox*>(QStringLiteral("PROXYAuth"))->isChecked());
    findChild<QWidget*>(QStringLiteral("SMTPAuthVis"))
        ->setVisible(findChild<QCheckBox*>(QStringLiteral("SMTPAuth"))->isChecked());
    findChild<QWidget*>(QStringLiteral("Editnotify"))
        ->setEnabled(findChild<QCheckBox*>(QStringLiteral("SendNotif"))->isChecked());
}

void SettingsWindow::SetsToControls() {
    Settings s;
    try {
        // If reading fails the error is shown and the controls keep whatever they held before,
        // including the previous notification text and code.
        LoadSets(s);
    } catch (const std::exception& e) {
        CurrentDialogs().MessageBox(this, ToQString(e.what()), MsgKind::Error, MsgButtons::Ok);
        return;
    }
    auto text = [this](const char* name, const std::string& v) {
        findChild<QLineEdit*>(Q(name))->setText(ToQString(v));
    };
    auto check = [this](const char* name, bool v) { findChild<QAbstractButton*>(Q(name))->setChecked(v); };
    auto number = [this](const char* name, int v) { findChild<QSpinBox*>(Q(name))->setValue(v); };
    text("Username", s.Username);
    text("Email", s.Email);
    text("Organization", s.Organization);
    check("PROXYUse", s.PROXYUse);
    text("PROXYServer", s.PROXYServer);
    number("PROXYPort", s.PROXYPort);
    check("PROXYAuth", s.PROXYAuth);
    text("PROXYUser", s.PROXYUser);
    text("PROXYPass", s.PROXYPass);
    number("TimeOut", s.HTTPTimeOut);
    text("SMTPServer", s.SMTPServer);
    number("SMTPPort", s.SMTPPort);
    check("SMTPAuth", s.SMTPAuth);
    text("SMTPUser", s.SMTPUser);
    text("SMTPPass", s.SMTPPass);
    auto* bind = findChild<QListWidget*>(QStringLiteral("BindList"));
    bind->clear();
    // The stored Binding is split by BindingLines into one list row per entry.
    for (const std::string& line : BindingLines(s.Binding)) bind->addItem(ToQString(line));
    // The list was just cleared, so nothing is selected to remove.
    findChild<QPushButton*>(QStringLiteral("RemBut"))->setEnabled(false);
    text("LogSeparator", s.LogSeparator);
    findChild<QComboBox*>(QStringLiteral("DeleteAfter"))->setCurrentIndex(s.DeleteAfter);
    check("NoErrors", !s.NoErrors);
    auto* gif = findChild<QLabel*>(QStringLiteral("GIF"));
    gif->clear();
    // The picture is shown only when the stored file exists. The error_code overload keeps a bad
    // path from throwing.
    if (std::error_code ec; std::filesystem::exists(s.ShieldFile, ec)) {
        const QImage picture = FirstFrame(ToQString(s.ShieldFile));
        if (!picture.isNull())
            gif->setPixmap(QPixmap::fromImage(picture));
    }
    // Cleared so that SaveContr keeps the stored ShieldFile unless the user picks a shield in the
    // list.
    chosenShield_.clear();
    softPage_ = s.SoftPage;
    // The site link is enabled only when a page address was loaded.
    findChild<QWidget*>(QStringLiteral("LDisOurSite"))->setEnabled(!softPage_.empty());
    check("ShowHints", s.ShowHints);
    check("XPStyleHints", s.XPStyleHints);
    // The value is loaded and saved either way. The box is enabled only when the balloons hook
    // exists and returns true.
    findChild<QWidget*>(QStringLiteral("XPStyleHints"))->setEnabled(hooks_.balloons && hooks_.balloons());
    // UP1 and UP2 share a parent, and radio buttons are auto-exclusive, so checking one unchecks
    // the other.
    check(s.UpdateBeforeEveryTime ? "UP2" : "UP1", true);
    findChild<QComboBox*>(QStringLiteral("UpTime"))->setCurrentIndex(s.UpdatePeriod);
    auto* levels = findChild<QButtonGroup*>(QStringLiteral("FLevelItems"));
    // button() returns null for an id outside 0 to 4, for example a stored FilterLevel of 7.
    if (QAbstractButton* b = levels->button(s.FilterLevel)) {
        b->setChecked(true);
    } else if (levels->checkedButton()) {
        // An index outside the list shows no choice, as a list without a selection would.
        levels->setExclusive(false);
        // An exclusive group refuses to uncheck its checked button, so exclusivity is turned off
        // around the uncheck and then restored.
        levels->checkedButton()->setChecked(false);
        levels->setExclusive(true);
    }
    check("SendNotif", s.AnswerToSender);
    // These are held in members and handed to the notification editor; they are written back only
    // in SaveContr.
    answerBody_ = s.AnswerBody;
    secCode_ = s.SecCode;
    text("SpamFolder", s.SpamFolder);
    check("ClaimToBlackList", s.ClaimToBlackList);
    text("AppdataFolder", s.AppDataFolder);
    // Called after all values are set, because setting a check box to the value it already has
    // emits no toggled.
    SyncPanels();
}

QStringList SettingsWindow::BindEntries() const {
    QStringList out;
    auto* bind = findChild<QListWidget*>(QStringLiteral("BindList"));
    for (int i = 0; i < bind->count(); ++i) out << bind->item(i)->text();
    return out;
}

void SettingsWindow::SaveContr() {
    // saveLive runs before the stored record is read, so what it writes is part of the record that
    // is then overlaid and saved.
    if (hooks_.saveLive)
        hooks_.saveLive();
    Settings s;
    try {
        // The record is read first so that fields with no control, such as the shield position
        // without a hook, keep their stored values.
        LoadSets(s);
    } catch (const std::exception& e) {
        // A settings file that cannot be read is never overwritten.
        CurrentDialogs().MessageBox(this, ToQString(e.what()), MsgKind::Error, MsgButtons::Ok);
        return;
    }
    auto text = [this](const char* name) { return FromQString(findChild<QLineEdit*>(Q(name))->text()); };
    auto check = [this](const char* name) { return findChild<QAbstractButton*>(Q(name))->isChecked(); };
    auto number = [this](const char* name) { return findChild<QSpinBox*>(Q(name))->value(); };
    s.Username = text("Username");
    s.Email = text("Email");
    s.Organization = text("Organization");
    s.PROXYUse = check("PROXYUse");
    s.PROXYServer = text("PROXYServer");
    s.PROXYPort = number("PROXYPort");
    s.PROXYAuth = check("PROXYAuth");
    s.PROXYUser = text("PROXYUser");
    s.PROXYPass = text("PROXYPass");
    s.HTTPTimeOut = number("TimeOut");
    s.SMTPServer = text("SMTPServer");
    s.SMTPPort = number("SMTPPort");
    s.SMTPAuth = check("SMTPAuth");
    s.SMTPUser = text("SMTPUser");
    s.SMTPPass = text("SMTPPass");
    std::vector<std::string> lines;
    for (const QString& e : BindEntries()) lines.push_back(FromQString(e));
    // The rows are joined in list order, so the newest added row, inserted at the top, comes
    // first.
    s.Binding = JoinBindingLines(lines);
    s.LogSeparator = text("LogSeparator");
    s.DeleteAfter = findChild<QComboBox*>(QStringLiteral("DeleteAfter"))->currentIndex();
    // Inverted back from the "Show Errors Dialog" check box.
    s.NoErrors = !check("NoErrors");
    // Without a new pick from the list, the stored shield file stays as it was.
    if (!chosenShield_.isEmpty())
        s.ShieldFile = FromQString(chosenShield_);
    s.ShowHints = check("ShowHints");
    s.XPStyleHints = check("XPStyleHints");
    s.UpdateBeforeEveryTime = check("UP2");
    s.UpdatePeriod = findChild<QComboBox*>(QStringLiteral("UpTime"))->currentIndex();
    // checkedId is -1 when no level is checked. That is saved as is and loads back as no choice.
    s.FilterLevel = findChild<QButtonGroup*>(QStringLiteral("FLevelItems"))->checkedId();
    s.AnswerToSender = check("SendNotif");
    s.AnswerBody = answerBody_;
    s.SecCode = secCode_;
    s.SpamFolder = text("SpamFolder");
    s.ClaimToBlackList = check("ClaimToBlackList");
    s.AppDataFolder = text("AppdataFolder");
    // The stored shield position is overwritten only when the hook is present.
    if (hooks_.shieldPos) {
        const QPoint p = hooks_.shieldPos();
        s.ShieldX = p.x();
        s.ShieldY = p.y();
    }
    SaveSets(s);
}

void SettingsWindow::OKClick() {
    // Save, then hide, then rerun setup, so setup sees the new values. The bind failures are read
    // after setup has run.
    SaveContr();
    hide();
    if (hooks_.rerunSetup)
        hooks_.rerunSetup();
    const auto failures = hooks_.bindFailures ? hooks_.bindFailures() : std::vector<std::string>{};
    if (failures.empty())
        return;
    // The addresses that work are served already; the user fixes the others here.
    QString text = QStringLiteral("Ombrix could not bind a designated port.");
    for (const std::string& f : failures) text += QLatin1Char('\n') + ToQString(f);
    CurrentDialogs().MessageBox(this, text, MsgKind::Error, MsgButtons::Ok);
    // The window was just hidden, so Open shows it again. The show reloads the controls from the
    // record that was just saved, then the Server page is selected.
    OpenOnServerPage();
}

void SettingsWindow::CancelClick() {
    hide();
}

void SettingsWindow::AddButClick() {
    auto* ip = findChild<QComboBox*>(QStringLiteral("IPList"));
    auto* port = findChild<QComboBox*>(QStringLiteral("IPPort"));
    // An empty address or port only moves focus to the empty field; nothing is added.
    if (ip->currentText().isEmpty()) {
        ip->setFocus();
        return;
    }
    if (port->currentText().isEmpty()) {
        port->setFocus();
        return;
    }
    std::vector<std::string> lines;
    for (const QString& e : BindEntries()) lines.push_back(FromQString(e));
    const std::string entry = BindingEntry(FromQString(ip->currentText()), FromQString(port->currentText()));
    // The row is inserted at the top only when AddBindingEntry returns true for the current rows
    // and the new entry.
    if (AddBindingEntry(lines, entry))
        findChild<QListWidget*>(QStringLiteral("BindList"))->insertItem(0, ToQString(entry));
}

void SettingsWindow::RemButClick() {
    auto* bind = findChild<QListWidget*>(QStringLiteral("BindList"));
    // Deleting a list item removes it from the widget, so all selected rows disappear at once.
    qDeleteAll(bind->selectedItems());
    // The selection is gone with the deleted rows, so Remove is disabled.
    findChild<QPushButton*>(QStringLiteral("RemBut"))->setEnabled(false);
}

void SettingsWindow::EditnotifyClick() {
    // The editor writes back only on its own OK. The settings are stored later by SaveContr, so
    // Cancel on this window discards even an accepted edit.
    editor_->Edit(answerBody_, secCode_);
}

void SettingsWindow::ShieldsListClick() {
    auto* list = findChild<QListWidget*>(QStringLiteral("ShieldsList"));
    if (!list->currentItem())
        return;
    const QString path = ShieldsFolder() + QLatin1Char('/') + list->currentItem()->text() + QStringLiteral(".gif");
    // Remembered even when the picture fails to load, so OK stores this path anyway.
    chosenShield_ = path;
    auto* gif = findChild<QLabel*>(QStringLiteral("GIF"));
    const QImage picture = FirstFrame(path);
    if (picture.isNull()) {
        gif->clear();
        return;
    }
    gif->setPixmap(QPixmap::fromImage(picture));
}

void SettingsWindow::LangListChange(int index) {
    auto* list = findChild<QComboBox*>(QStringLiteral("LangList"));
    const QString name = index >= 0 ? list->itemText(index) : QString();
    // An empty name, "default" or a missing switch hook leaves the language as it is.
    if (name.isEmpty() || name == QStringLiteral("default") || !hooks_.switchLanguage)
        return;
    // The new texts replace the two lists' items, which would lose their selection.
    auto* upTime = findChild<QComboBox*>(QStringLiteral("UpTime"));
    auto* deleteAfter = findChild<QComboBox*>(QStringLiteral("DeleteAfter"));
    // For example, UpTime at index 1 and DeleteAfter at 3 are read here and set back after the
    // switch replaces the items.
    const int up = upTime->currentIndex();
    const int del = deleteAfter->currentIndex();
    hooks_.switchLanguage(name);
    upTime->setCurrentIndex(up);
    deleteAfter->setCurrentIndex(del);
}

}  // namespace obx
