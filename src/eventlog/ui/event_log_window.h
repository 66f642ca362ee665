#pragma once

#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QIcon>
#include <QWidget>

#include "config/settings_access.h"
#include "platform/window_port.h"

class QListWidget;
class QPushButton;
class QSplitter;
class QTableView;
class QTextDocument;
class QTextEdit;

namespace obx {

class EventLog;

// The view table `Table2`: the rows the viewer shows, numbered as they are added.
class LogTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Icon, Num, EvnDate, EvnTime, Caption, ColumnCount };

    struct Row {
        int num = 0;
        LogRow row;
    };

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Rebuilt from the file: numbers start at 1 again.
    void Reload(const std::vector<LogRow>& rows);
    void Append(const LogRow& row);
    // Empty, but the numbers go on from where they were.
    void Clear();
    const std::vector<Row>& Rows() const { return rows_; }
    QString DateText(const Row& r) const;
    QString TimeText(const Row& r) const;

private:
    std::vector<Row> rows_;
    int next_ = 1;
    QIcon icons_[9];
    bool iconsLoaded_ = false;
};

// The event log window `TLG`: the grid of the view table, the text of the current row,
// the check list of the shown kinds (bound to LOGVIEW), clear, export and print.
class EventLogWindow final : public QWidget {
    Q_OBJECT
public:
    // The exported page links to the product's page (SoftPage) when one is set.
    EventLogWindow(EventLog& log, SettingsAccess settings);

    // The one way to open it: shows it unless it is visible, brings it to the front.
    void Open();
    // A new event that passed the filter (from the window port, on the UI thread).
    void AddRow(const LogRow& row);
    void LoadLog();

    void ClearClick();
    void SaveClick();
    void PrintClick();
    // What the print preview prints: the title and the grid without its icon column.
    void RenderPrintDocument(QTextDocument& doc) const;

    LogTableModel& Model() { return model_; }
    QTableView& Grid() { return *grid_; }
    QListWidget& View() { return *view_; }
    QTextEdit& Memo() { return *memo_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void ViewChanged(int index, bool checked);
    void SyncView();
    void ShowCurrent();
    void FitScreen();

    EventLog& log_;
    SettingsAccess settings_;
    LogTableModel model_;
    QTableView* grid_ = nullptr;
    QTextEdit* memo_ = nullptr;
    QListWidget* view_ = nullptr;
    bool syncing_ = false;
};

}  // namespace obx
