#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include <QAbstractTableModel>
#include <QDialog>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include "lists/list_store.h"
#include "platform/ui/elided_label.h"
#include "platform/window_port.h"
#include "review/preview_board.h"
#include "review/preview_grid.h"

class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QTreeWidget;

namespace obx {

// What the preview windows use of the running program.
struct PreviewEnv {
    PreviewBoard* board = nullptr;  // the sessions waiting at login
    ListStore* lists = nullptr;     // the proxy's copies of the personal lists
    std::function<std::filesystem::path()> obxFolder;
    std::function<std::filesystem::path()> claimsFolder;  // empty: no claims
    // The claims monitor's next run, in ms ("Apply" asks for 2000).
    std::function<void(int ms)> shortenClaimsTimer;
};

// The six mark pictures, in the image list's order: delete set, delete clear, spam set,
// spam clear, good set, good clear.
const QPixmap& MarkPicture(int column, bool set);

// The header viewer "Preview" (`HeaderViewer`): sender, recipient, subject and the first body
// lines of one message, which its waiting session fetches on its own connection.
class HeaderViewer final : public QDialog {
    Q_OBJECT
public:
    explicit HeaderViewer(QWidget* parent = nullptr);

    // Fills the labels at once and asks the row's session for "top n 15"; the body
    // follows when the session has read it. A row whose session no longer waits gets
    // no body.
    void LoadPreview(PreviewBoard& board, const PreviewRow& row);
    // The body text of the last LoadPreview has arrived (or could not be had).
    bool BodyArrived() const { return arrived_; }

    ElidedLabel* From() const { return from_; }
    ElidedLabel* To() const { return to_; }
    ElidedLabel* Subject() const { return subject_; }
    QPlainTextEdit* Text() const { return text_; }

private:
    void ShowBody(uint64_t request, const Lines& header, const std::optional<Lines>& reply);

    ElidedLabel* from_;
    ElidedLabel* to_;
    ElidedLabel* subject_;
    QPlainTextEdit* text_;
    uint64_t request_ = 0;
    bool arrived_ = false;
};

// The grid's rows for the view: titles, texts, and the marks for the painting.
class PreviewModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    PreviewModel(PreviewGrid& grid, PreviewBoard* board, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void Reset() {
        beginResetModel();
        endResetModel();
    }
    void RowsChanged();
    // Rows of a session that no longer waits: nothing can be asked of it.
    bool Inert(int row) const;

private:
    PreviewGrid& grid_;
    PreviewBoard* board_;
};

// "Preview Headers" (`PreviewWindow`): the new mail of every session waiting at login, marked for
// deletion, as spam or as good; "Apply" carries the marks out and lets every waiting
// session go on. Closing it any other way lets them go on without acting.
class PreviewWindow final : public QWidget {
    Q_OBJECT
public:
    explicit PreviewWindow(PreviewEnv env, QWidget* parent = nullptr);
    ~PreviewWindow() override;

    // A session's batch (on the UI thread: the window port posts it here).
    void AppendBox(const PreviewBatch& batch);
    // "Apply".
    void CompleteClick();
    // The 1000 ms timer's work: show the window when sessions wait for it.
    void Timer1Timer();

    PreviewGrid& Grid() { return grid_; }
    QTableView* GridView() const { return view_; }
    QMenu* PopupMenu() const { return menu_; }
    HeaderViewer* Viewer() const { return viewer_; }
    ElidedLabel* FromLabel() const { return from_; }
    ElidedLabel* ToLabel() const { return to_; }
    ElidedLabel* SubjectLabel() const { return subject_; }
    QPlainTextEdit* PlantHeader() const { return plant_; }
    QTreeWidget* HeaderTable() const { return headers_; }
    // The header viewer is shown modally; tests turn that off and look at it instead.
    void SetViewerModal(bool modal) { viewerModal_ = modal; }

    static constexpr int kTimerMs = 1000;

signals:
    void appTitle(const QString& title);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CellReleased(const QModelIndex& index);
    void RowChosen(int row);
    void PreviewCurrent();
    void Refresh();

    PreviewEnv env_;
    PreviewGrid grid_;
    PreviewModel* model_;
    QTableView* view_;
    QMenu* menu_;
    HeaderViewer* viewer_;
    ElidedLabel* from_;
    ElidedLabel* to_;
    ElidedLabel* subject_;
    QPlainTextEdit* plant_;
    QTreeWidget* headers_;
    QPushButton* apply_;
    QTimer timer_;
    bool viewerModal_ = true;
};

}  // namespace obx
