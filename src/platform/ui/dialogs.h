#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

#include "platform/window_port.h"

class QWidget;

namespace obx {

// Message boxes and file dialogs of every window go through here, so that a test can
// answer them. Texts are QStrings (windows turn core text into them at their boundary).
class Dialogs {
public:
    virtual ~Dialogs() = default;

    virtual MsgAnswer MessageBox(QWidget* parent, const QString& text, MsgKind kind,
                                 MsgButtons buttons) = 0;
    // Existing files to open; empty when cancelled. filter: "Email files (*.eml);;All files (*)".
    virtual QStringList OpenFileNames(QWidget* parent, const QString& title,
                                      const QString& filter) = 0;
    // A file to write (the dialog asks before overwriting); empty when cancelled.
    virtual QString SaveFileName(QWidget* parent, const QString& title, const QString& filter) = 0;
    // An existing folder; empty when cancelled.
    virtual QString FolderName(QWidget* parent, const QString& title) = 0;
};

// Never null: the real dialogs until a test sets its own; nullptr restores them.
Dialogs& CurrentDialogs();
void SetDialogs(Dialogs* dialogs);

// The title every message box carries.
inline constexpr const char* kBoxTitle = "OBX";
// A message box shows this much of a text; the rest is behind "Show Details...".
inline constexpr int kBoxShownChars = 400;

// For tests: records every question and answers from queues (No, empty, empty when a
// queue is empty). Set it with SetDialogs; it restores the real ones when destroyed.
class RecordingDialogs final : public Dialogs {
public:
    struct Box {
        QString text;
        MsgKind kind;
        MsgButtons buttons;
    };
    struct FileDialog {
        QString title;
        QString filter;
    };

    RecordingDialogs();
    ~RecordingDialogs() override;

    MsgAnswer MessageBox(QWidget* parent, const QString& text, MsgKind kind,
                         MsgButtons buttons) override;
    QStringList OpenFileNames(QWidget* parent, const QString& title,
                              const QString& filter) override;
    QString SaveFileName(QWidget* parent, const QString& title, const QString& filter) override;
    QString FolderName(QWidget* parent, const QString& title) override;

    std::deque<MsgAnswer> answers;
    std::deque<QStringList> openAnswers;
    std::deque<QString> saveAnswers;
    std::deque<QString> folderAnswers;

    std::vector<Box> boxes;
    std::vector<FileDialog> openDialogs;
    std::vector<FileDialog> saveDialogs;
    std::vector<QString> folderDialogs;  // their titles
};

}  // namespace obx
