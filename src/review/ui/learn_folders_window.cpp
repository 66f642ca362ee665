/*
 * Teaches the learned judge from a chosen folder or set of mbox files, all marked either spam or
 * good mail. Start launches a worker thread that runs LearnPaths and writes its progress into a
 * shared Run under that Run's mutex. The window's 100 ms timer copies the progress out in Poll and
 * shows it. Cancel sets an atomic flag that the progress callback reads, and Finish joins the
 * thread and enables the controls again.
 */
#include "review/ui/learn_folders_window.h"

#include <chrono>
#include <mutex>

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "check/learn_cli.h"
#include "check/learned_judge.h"
#include "platform/label_texts.h"
#include "platform/qt/text_boundary.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/elided_label.h"
#include "platform/unhandled_error.h"

namespace obx {

// What the worker tells the window; the window reads it on its timer.
struct LearnFoldersWindow::Run {
    // This flag is atomic and outside the mutex, because the worker reads it on every progress
    // call and the window sets it without locking.
    std::atomic<bool> cancel{false};
    std::mutex mutex;  // everything below
    size_t seen = 0;
    size_t learned = 0;
    std::string current;  // the path being read (file-system bytes)
    // This is set only after the worker has saved the judge and stored its final tally, and Poll
    // takes it as the cue to finish.
    bool done = false;
};

namespace {

// The first "%d" of a template filled, then the next.
QString Filled(std::string text, std::initializer_list<size_t> numbers) {
    // For example, "%d read, %d learned" with {3, 2} gives "3 read, 2 learned". Numbers beyond the
    // last "%d" are dropped.
    for (size_t n : numbers) {
        const auto at = text.find("%d");
        if (at == std::string::npos)
            break;
        text.replace(at, 2, std::to_string(n));
    }
    return ToQString(text);
}

}  // namespace

// Spam is the default choice, and Cancel stays disabled until a run starts.
LearnFoldersWindow::LearnFoldersWindow(std::function<LearnedJudge*()> judge, QWidget* parent)
    : QWidget(parent, Qt::Window), judge_(std::move(judge)) {
    setObjectName(QStringLiteral("LRN"));
    setWindowTitle(QStringLiteral("Learn from mail folders"));
    auto* layout = new QVBoxLayout(this);
    spam_ = new QRadioButton(QStringLiteral("They are spam"), this);
    spam_->setObjectName(QStringLiteral("RSpam"));
    ham_ = new QRadioButton(QStringLiteral("They are good mail"), this);
    ham_->setObjectName(QStringLiteral("RHam"));
    spam_->setChecked(true);
    layout->addWidget(spam_);
    layout->addWidget(ham_);
    auto* buttons = new QHBoxLayout;
    folder_ = new QPushButton(QStringLiteral("Folder..."), this);
    folder_->setObjectName(QStringLiteral("Folder"));
    mbox_ = new QPushButton(QStringLiteral("Mbox files..."), this);
    mbox_->setObjectName(QStringLiteral("Mbox"));
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancel_->setObjectName(QStringLiteral("Cancel"));
    cancel_->setEnabled(false);
    buttons->addWidget(folder_);
    buttons->addWidget(mbox_);
    buttons->addStretch();
    buttons->addWidget(cancel_);
    layout->addLayout(buttons);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("Count"));
    count_->setTextFormat(Qt::PlainText);
    layout->addWidget(count_);
    current_ = new ElidedLabel(this);
    current_->setObjectName(QStringLiteral("Current"));
    layout->addWidget(current_);

    connect(folder_, &QPushButton::clicked, this, [this] { RunAtEdge("learn: folder", [this] { FolderClick(); }); });
    connect(mbox_, &QPushButton::clicked, this, [this] { RunAtEdge("learn: mbox", [this] { MboxClick(); }); });
    connect(cancel_, &QPushButton::clicked, this, [this] { CancelClick(); });
    poll_.setInterval(100);
    connect(&poll_, &QTimer::timeout, this, [this] { RunAtEdge("learn: progress", [this] { Poll(); }); });
}

// The cancel flag makes LearnPaths's callback return false, and the join keeps the thread from
// outliving the window. Destroying a joinable std::thread would terminate the program.
LearnFoldersWindow::~LearnFoldersWindow() {
    if (run_)
        run_->cancel = true;
    if (worker_.joinable())
        worker_.join();
}

void LearnFoldersWindow::Open() {
    show();
    raise();
    activateWindow();
}

void LearnFoldersWindow::FolderClick() {
    const QString folder = CurrentDialogs().FolderName(this, ToQString(LabelText("LRN", "LPickFolder")));
    if (!folder.isEmpty())
        Start({PathFromQString(folder).native()});
}

void LearnFoldersWindow::MboxClick() {
    const QStringList files = CurrentDialogs().OpenFileNames(
        this, ToQString(LabelText("LRN", "LPickFiles")), QStringLiteral("All files (*)"));
    std::vector<std::string> paths;
    for (const QString& f : files)
        paths.push_back(PathFromQString(f).native());
    if (!paths.empty())
        Start(paths);
}

void LearnFoldersWindow::CancelClick() {
    if (run_)
        run_->cancel = true;
}

// This blocks until the worker ends, then shows its final state through Poll.
void LearnFoldersWindow::Wait() {
    if (worker_.joinable())
        worker_.join();
    Poll();
}

void LearnFoldersWindow::Start(const std::vector<std::string>& paths) {
    if (Running())
        return;
    LearnedJudge* judge = judge_ ? judge_() : nullptr;
    // Without a judge an error box is shown, and no thread or timer starts.
    if (!judge) {
        CurrentDialogs().MessageBox(this, ToQString(LabelText("LRN", "LNoJudge")), MsgKind::Error, MsgButtons::Ok);
        return;
    }
    const bool spam = spam_->isChecked();
    // Each run gets a fresh Run, shared with the worker so that it lives as long as either side
    // needs it.
    run_ = std::make_shared<Run>();
    folder_->setEnabled(false);
    mbox_->setEnabled(false);
    spam_->setEnabled(false);
    ham_->setEnabled(false);
    cancel_->setEnabled(true);
    count_->setText(Filled(LabelText("LRN", "LCount"), {0, 0}));
    current_->SetText(QString());
    // The reading and learning is long file work: off the UI thread. The judge keeps
    // judging from its snapshot meanwhile; it is republished every second.
    worker_ = std::thread([run = run_, judge, spam, paths] {
        RunAtEdge("learn: worker", [&] {
            LearnTally tally;
            auto lastPublish = std::chrono::steady_clock::now();
            LearnPaths(*judge, spam, paths, [&](size_t seen, const std::string& path) {
                {
                    std::lock_guard lock(run->mutex);
                    run->seen = seen;
                    run->learned = tally.added + tally.moved;
                    run->current = path;
                }
                const auto now = std::chrono::steady_clock::now();
                // The judge is published at most once a second, not on every file.
                if (now - lastPublish >= std::chrono::seconds(1)) {
                    judge->Publish();
                    lastPublish = now;
                }
                // Returning false asks LearnPaths to stop early.
                return !run->cancel.load();
            }, tally);
            // The judge is saved after a cancelled run too, so what was learned is kept.
            judge->Save();
            std::lock_guard lock(run->mutex);
            // The final tally replaces the last progress values.
            run->seen = tally.seen;
            run->learned = tally.added + tally.moved;
        });
        // Done is set outside RunAtEdge, after the handler returns.
        std::lock_guard lock(run->mutex);
        run->done = true;
    });
    poll_.start();
}

void LearnFoldersWindow::Poll() {
    if (!run_)
        return;
    size_t seen, learned;
    std::string current;
    bool done;
    {
        std::lock_guard lock(run_->mutex);
        seen = run_->seen;
        learned = run_->learned;
        current = run_->current;
        done = run_->done;
    }
    // The worker has set done, so Finish's join only waits for the thread to exit.
    if (done) {
        Finish();
        // The last file read stays in view: where a stopped run got to.
        count_->setText(Filled(LabelText("LRN", run_->cancel ? "LStopped" : "LDone"), {seen, learned}));
        return;
    }
    count_->setText(Filled(LabelText("LRN", "LCount"), {seen, learned}));
    current_->SetText(PathToQString(current));
}

// The timer is stopped before the join, so Poll does not run again against a finished run.
void LearnFoldersWindow::Finish() {
    poll_.stop();
    if (worker_.joinable())
        worker_.join();
    folder_->setEnabled(true);
    mbox_->setEnabled(true);
    spam_->setEnabled(true);
    ham_->setEnabled(true);
    cancel_->setEnabled(false);
}

// Only the flag is set here. The worker is joined by Finish or by the destructor.
void LearnFoldersWindow::closeEvent(QCloseEvent* event) {
    // Closing while it learns stops the run; what was learned stays.
    CancelClick();
    QWidget::closeEvent(event);
}

}  // namespace obx
