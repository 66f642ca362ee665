#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;
class QRadioButton;

namespace obx {

class ElidedLabel;
class LearnedJudge;

// "Learn from mail folders": the user picks a folder (a maildir or a folder of message
// files) or mbox files, says whether they hold spam or good mail, and the judge learns
// them on a worker thread while the window counts; Cancel stops within a message.
class LearnFoldersWindow final : public QWidget {
    Q_OBJECT
public:
    // judge: the running proxy's judge at the moment of asking; null when it is off.
    explicit LearnFoldersWindow(std::function<LearnedJudge*()> judge, QWidget* parent = nullptr);
    ~LearnFoldersWindow() override;

    void Open();
    void FolderClick();
    void MboxClick();
    void CancelClick();
    bool Running() const { return worker_.joinable(); }
    // Waits for the worker (tests).
    void Wait();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Run;
    void Start(const std::vector<std::string>& paths);
    void Poll();
    void Finish();

    std::function<LearnedJudge*()> judge_;
    QRadioButton* spam_ = nullptr;
    QRadioButton* ham_ = nullptr;
    QPushButton* folder_ = nullptr;
    QPushButton* mbox_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* count_ = nullptr;
    ElidedLabel* current_ = nullptr;
    QTimer poll_;
    std::shared_ptr<Run> run_;
    std::thread worker_;
};

}  // namespace obx
