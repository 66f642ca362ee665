/*
 * Routes message boxes and file pickers through one swappable Dialogs object. QtDialogs shows real
 * Qt dialogs, and RecordingDialogs logs each call and replies from its queues. CurrentDialogs
 * reads an atomic pointer that SetDialogs replaces, and a null argument falls back to the Qt
 * implementation, so callers never check for null. A RecordingDialogs unplugs itself when
 * destroyed, so the pointer never names a dead recorder.
 */
#include "platform/ui/dialogs.h"

#include <atomic>

#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>

#include "platform/label_texts.h"
#include "platform/qt/text_boundary.h"

namespace obx {
namespace {

class QtDialogs final : public Dialogs {
public:
    MsgAnswer MessageBox(QWidget* parent, const QString& text, MsgKind kind,
                         MsgButtons buttons) override {
        QMessageBox box(parent);
        box.setWindowTitle(QString::fromLatin1(kBoxTitle));
        // Boxes carry server replies, file names and error texts: never read as HTML,
        // and a long one shows its start, the whole behind "Show Details...".
        box.setTextFormat(Qt::PlainText);
        // A text longer than kBoxShownChars (400) is cut. A 1000-character text shows its first
        // 400 characters plus "...", and all 1000 go to the details pane.
        if (text.size() > kBoxShownChars) {
            box.setText(WithBreakChances(text.left(kBoxShownChars) + QStringLiteral("...")));
            box.setDetailedText(text);
        } else {
            box.setText(WithBreakChances(text));
        }
        switch (kind) {
            case MsgKind::Information:
                box.setIcon(QMessageBox::Information);
                break;
            case MsgKind::Warning:
                box.setIcon(QMessageBox::Warning);
                break;
            case MsgKind::Error:
                box.setIcon(QMessageBox::Critical);
                break;
            case MsgKind::Confirmation:
                box.setIcon(QMessageBox::Question);
                break;
        }
        if (buttons == MsgButtons::YesNo) {
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(QMessageBox::Yes);
            // Button captions come from the label texts rather than from Qt's own translations.
            box.button(QMessageBox::Yes)->setText(ToQString(LabelText("MessageBox", "Yes")));
            box.button(QMessageBox::No)->setText(ToQString(LabelText("MessageBox", "No")));
        } else {
            box.setStandardButtons(QMessageBox::Ok);
            box.button(QMessageBox::Ok)->setText(ToQString(LabelText("MessageBox", "OK")));
        }
        // Boxes of a tray program must not hide behind the shield.
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        // exec blocks in a nested event loop until the box closes. For a question, any result
        // other than Yes, including a box closed another way, counts as No.
        const int r = box.exec();
        if (buttons == MsgButtons::YesNo)
            return r == QMessageBox::Yes ? MsgAnswer::Yes : MsgAnswer::No;
        return MsgAnswer::Ok;
    }

    QStringList OpenFileNames(QWidget* parent, const QString& title,
                              const QString& filter) override {
        return QFileDialog::getOpenFileNames(parent, title, QString(), filter);
    }

    QString SaveFileName(QWidget* parent, const QString& title, const QString& filter) override {
        return QFileDialog::getSaveFileName(parent, title, QString(), filter);
    }

    QString FolderName(QWidget* parent, const QString& title) override {
        return QFileDialog::getExistingDirectory(parent, title);
    }
};

QtDialogs g_qt;
// The pointer is atomic, so the swap in SetDialogs and the reads in CurrentDialogs need no lock.
std::atomic<Dialogs*> g_dialogs{&g_qt};

}  // namespace

Dialogs& CurrentDialogs() {
    return *g_dialogs.load();
}

void SetDialogs(Dialogs* dialogs) {
    g_dialogs.store(dialogs ? dialogs : &g_qt);
}

RecordingDialogs::RecordingDialogs() = default;

// The pointer is reset only while it still names this object. Destroying a recorder that was never
// installed, or was already replaced, leaves the current dialogs alone.
RecordingDialogs::~RecordingDialogs() {
    if (&CurrentDialogs() == this)
        SetDialogs(nullptr);
}

MsgAnswer RecordingDialogs::MessageBox(QWidget*, const QString& text, MsgKind kind,
                                       MsgButtons buttons) {
    boxes.push_back({text, kind, buttons});
    // When the answer queue runs out, the cautious reply is given: No for a question, Ok
    // otherwise.
    if (answers.empty())
        return buttons == MsgButtons::YesNo ? MsgAnswer::No : MsgAnswer::Ok;
    // Answers are used in call order. With queued {Yes, No}, the first question gets Yes and the
    // second gets No.
    const MsgAnswer a = answers.front();
    answers.pop_front();
    return a;
}

QStringList RecordingDialogs::OpenFileNames(QWidget*, const QString& title, const QString& filter) {
    openDialogs.push_back({title, filter});
    // An empty queue acts like a cancelled dialog and returns an empty list. The save and folder
    // pickers below follow the same rule with an empty string.
    if (openAnswers.empty())
        return {};
    QStringList a = openAnswers.front();
    openAnswers.pop_front();
    return a;
}

QString RecordingDialogs::SaveFileName(QWidget*, const QString& title, const QString& filter) {
    saveDialogs.push_back({title, filter});
    if (saveAnswers.empty())
        return {};
    QString a = saveAnswers.front();
    saveAnswers.pop_front();
    return a;
}

QString RecordingDialogs::FolderName(QWidget*, const QString& title) {
    folderDialogs.push_back(title);
    if (folderAnswers.empty())
        return {};
    QString a = folderAnswers.front();
    folderAnswers.pop_front();
    return a;
}

}  // namespace obx
