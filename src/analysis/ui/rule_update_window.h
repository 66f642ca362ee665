#pragma once

#include <atomic>
#include <functional>

#include <QStandardItemModel>
#include <QTimer>
#include <QWidget>

#include "analysis/rule_update.h"

class QLabel;
class QTableView;

namespace obx {

// What the rule-update window asks of the running program.
struct RuleUpdateHooks {
    std::function<void()> updateNow;  // one update on the service thread
    // "Update All": ServerLastUpdate "0" in the live settings, then an update.
    std::function<void()> updateAll;
    std::function<bool()> serviceSet;  // a service address is set
};

// `TUR`, "Update Rules": the progress of the update as a grid (rows of EType 2 light
// green, 6 light red, both bold), a status line, "Update All" and "OK". Shown, it starts
// an update a second later. The update runs on the service thread and reaches the
// window through View(), which posts every call to the window's thread.
class RuleUpdateWindow final : public QWidget {
    Q_OBJECT
public:
    explicit RuleUpdateWindow(RuleUpdateHooks hooks, QWidget* parent = nullptr);
    ~RuleUpdateWindow() override;

    // The tray's "Update rules": shown unless it is shown already.
    void Open();
    // The seam the update writes to (any thread).
    RuleUpdateView& View();

    void UpdateAllClick();
    void OKClick();
    void Timer1Timer();

    QStandardItemModel& Rows() { return model_; }
    QString Status() const;
    bool StartTimerActive() const { return start_.isActive(); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class PostingView;
    void AddRowNow(const RuleUpdateRow& row);
    void ClearRowsNow();
    void SetStatusNow(const QString& text);

    RuleUpdateHooks hooks_;
    QStandardItemModel model_;
    QTableView* grid_ = nullptr;
    QLabel* status_ = nullptr;
    QTimer start_;
    std::atomic<bool> shown_{false};
    std::unique_ptr<PostingView> view_;
};

}  // namespace obx
