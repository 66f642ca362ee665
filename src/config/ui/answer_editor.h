#pragma once

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;

namespace obx {

// `TEANS`: the answer to senders of stopped mail and the personal secret code, edited on
// the settings dialog's working copies (windows-1251, lines joined by CR as stored).
class AnswerEditor final : public QDialog {
    Q_OBJECT
public:
    explicit AnswerEditor(QWidget* parent = nullptr);

    // Shows the two texts modally; true (and the edited texts in place) on "OK".
    bool Edit(std::string& answerBody, std::string& secCode);

    // The editor's texts as they would be stored.
    std::string Body() const;
    std::string Code() const;
    void Load(const std::string& answerBody, const std::string& secCode);
    void SetDefaultClick();

private:
    QPlainTextEdit* memo_ = nullptr;
    QLineEdit* code_ = nullptr;
};

}  // namespace obx
