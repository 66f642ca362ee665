#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QTimer>
#include <QWidget>

#include "check/list_match.h"
#include "platform/ui/elided_label.h"
#include "review/stopped_messages.h"

class QLabel;
class QPushButton;
class QTabBar;
class QTreeWidget;

namespace obx {

// What the stopped-messages window reads of the running program.
struct StoppedEnv {
    std::function<std::filesystem::path()> dataFolder;  // "OBX/DATA"
    std::function<int()> filterLevel;
    // The lists the reason is judged on, as a session would judge (the proxy's own, with
    // the indexes its checks share).
    std::function<MatchLists()> matchLists;
};

// "Ombrix - Stopped Messages" (`StoppedMessagesWindow`): the stopped mail of each account, its header and
// why it was stopped; "Accept" releases the checked messages to the mail client,
// "Delete from server" has them deleted at the next login. Accept and Delete change the
// account's files under the account's lock; while a login of that account holds it, the
// window waits on a timer (never on the lock) and carries the action out afterwards.
class StoppedMessagesWindow final : public QWidget {
    Q_OBJECT
public:
    explicit StoppedMessagesWindow(StoppedEnv env, QWidget* parent = nullptr);

    // The tray menu's "Stoped messages": show it and bring it to the front.
    void Open();

    void GetAccList();
    void GetMessList(const std::string& account);
    const std::string& CurrentAccount() const { return current_; }
    // An action waits for the account's lock.
    bool ActionWaiting() const { return pending_.has_value(); }

    // Widgets by name, for the tests' clicks: "MessList", "AccList2", "HDRList2",
    // "reason", "MarkAll", "UnmarkAll", "Invert", "Accept", "Delete", "Quit".
    QTreeWidget* MessList() const { return messList_; }
    QTabBar* AccList2() const { return accList_; }
    QTreeWidget* HDRList2() const { return hdrList_; }
    ElidedLabel* Reason() const { return reason_; }

    static constexpr int kRetryMs = 250;
    static constexpr int kRefreshMs = 1000;

    StoppedTexts& Texts() { return texts_; }

signals:
    // The application's title while the window is shown ("OBX Stopped Messages"), and
    // "OBX" again when it is hidden.
    void appTitle(const QString& title);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    enum class Action { Accept, Delete };
    struct Pending {
        Action action;
        std::string account;
        std::vector<std::string> ids;
    };

    void MessListSelectItem();
    void SetChecks(int how);  // 1 check, 0 uncheck, -1 invert
    void Act(Action action);
    void TryPending();
    void RefreshWhenChanged();
    std::vector<std::string> CheckedIds() const;
    AccountFiles Files(const std::string& account) const;
    void Fill(const std::vector<StoppedRow>& rows);
    void AddTab(const std::string& account);
    void FitScreen();
    void UpdateButtons();

    StoppedEnv env_;
    StoppedTexts texts_;
    std::string current_;
    std::optional<Pending> pending_;
    std::string signature_;
    bool fillingTabs_ = false;

    QTreeWidget* messList_;
    QTabBar* accList_;
    QTreeWidget* hdrList_;
    ElidedLabel* reason_;
    QLabel* waiting_;
    QPushButton* accept_;
    QPushButton* delete_;
    QTimer retry_;
    QTimer refresh_;
};

}  // namespace obx
