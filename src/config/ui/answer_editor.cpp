/*
 * A modal dialog for editing the notification text and the personal secret code, working on copies
 * the caller passes in. Edit loads both strings into the widgets, runs the dialog, and on OK
 * writes them back to the caller. Stored text arrives with CR or CR LF line ends and is shown with
 * LF. It is turned back into CR LF only when the user actually changed it. Set Default only
 * replaces what the memo shows; deciding between the default, the untouched text and the edited
 * text happens after the dialog closes.
 */
#include "config/ui/answer_editor.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/settings_store.h"
#include "platform/qt/text_boundary.h"

namespace obx {
namespace {

// Stored lines end in CR alone (the default text) or CR LF; the editor works in LF.
QString BodyToEditor(const std::string& body) {
    QString t = ToQString(body);
    // CR LF has to be folded before lone CRs are replaced. In the other order "a\r\nb" would
    // become "a\n\nb", which shows an empty line between the two.
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t;
}

}  // namespace

AnswerEditor::AnswerEditor(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("EANS"));
    setWindowTitle(QStringLiteral("Edit notification message"));
    auto* layout = new QVBoxLayout(this);
    memo_ = new QPlainTextEdit;
    memo_->setObjectName(QStringLiteral("Memo1"));
    memo_->setMinimumSize(420, 160);
    layout->addWidget(memo_);
    auto* codeLabel = new QLabel(QStringLiteral("Your personal secret code:"));
    codeLabel->setObjectName(QStringLiteral("Label1"));
    layout->addWidget(codeLabel);
    code_ = new QLineEdit;
    code_->setObjectName(QStringLiteral("SecCode"));
    codeLabel->setBuddy(code_);
    layout->addWidget(code_);
    auto* buttons = new QHBoxLayout;
    auto* setDefault = new QPushButton(QStringLiteral("Set Default"));
    setDefault->setObjectName(QStringLiteral("SetDefault"));
    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setObjectName(QStringLiteral("OK"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("Cancel"));
    buttons->addWidget(setDefault);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(setDefault, &QPushButton::clicked, this, &AnswerEditor::SetDefaultClick);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void AnswerEditor::Load(const std::string& answerBody, const std::string& secCode) {
    memo_->setPlainText(BodyToEditor(answerBody));
    code_->setText(ToQString(secCode));
}

std::string AnswerEditor::Body() const {
    QString t = memo_->toPlainText();
    // Every LF becomes CR LF, so text that came in as "a\rb" would go out as "a\r\nb" through this
    // path. Edit avoids that for text the user left untouched.
    t.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return FromQString(t);
}

std::string AnswerEditor::Code() const {
    return FromQString(code_->text());
}

void AnswerEditor::SetDefaultClick() {
    memo_->setPlainText(BodyToEditor(DefaultAnswerBody()));
}

bool AnswerEditor::Edit(std::string& answerBody, std::string& secCode) {
    Load(answerBody, secCode);
    if (exec() != QDialog::Accepted)
        return false;
    // Untouched text keeps its own line ends, and the default text is stored as it is
    // (lines joined by CR alone).
    const QString shown = memo_->toPlainText();
    // The comparison is done in editor form. A memo that shows the default text, whether loaded or
    // set by the button, is stored as DefaultAnswerBody returns it, with its lines joined by CR
    // alone rather than CR LF.
    if (shown == BodyToEditor(DefaultAnswerBody()))
        answerBody = DefaultAnswerBody();
    else if (shown != BodyToEditor(answerBody))
        answerBody = Body();
    // The code is always taken from the line edit on OK, whether or not it was changed.
    secCode = Code();
    return true;
}

}  // namespace obx
