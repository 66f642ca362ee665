/*
 * Builds the dialog for one error and the reporter that decides when such dialogs appear. The
 * dialog gathers everything the report needs once, in its constructor, into input_. ShowReport and
 * Body both work from that copy and drop the e-mail while its box is unticked, so the text shown
 * is what Send posts. ErrorReporter becomes the unhandled-error sink, moves each error to the UI
 * thread through a queued call, and shows one dialog at a time.
 */
#include "extras/ui/exception_dialog.h"

#include <filesystem>

#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>

#include "analysis/service_request.h"
#include "platform/clock.h"
#include "platform/locale.h"
#include "platform/qt/text_boundary.h"
#include "platform/text_file.h"
#include "platform/ui/app_title.h"
#include "platform/ui/dialogs.h"
#include "platform/unhandled_error.h"

namespace obx {

ExceptionDialog::ExceptionDialog(const std::string& what, std::vector<std::string> stack,
                                 ErrorReportHooks hooks, QWidget* parent)
    : QDialog(parent), hooks_(std::move(hooks)) {
    setObjectName(QStringLiteral("ExceptionDialog"));
    setWindowTitle(QStringLiteral("%1 - application error").arg(AppTitle::Get()));
    input_.build = BuildText();
    // The error text is cut to its first 4096 bytes before ErrorCaption formats it, so a huge
    // message cannot swell the caption.
    input_.caption = ErrorCaption(what.substr(0, 4096));
    input_.system = ReadSystemInfo();
    // Without a primary screen, the width, height and depth stay at their defaults of 0.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        input_.screenWidth = screen->geometry().width();
        input_.screenHeight = screen->geometry().height();
        input_.bitsPerPixel = screen->depth();
    }
    input_.stack = std::move(stack);
    input_.email = hooks_.email ? hooks_.email() : std::string();
    input_.now = Clock::Now();
    input_.decimalSeparator = CurrentLocale().decimalSeparator;

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("Icon"));
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32, 32));
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* text = new QPlainTextEdit(ToQString(input_.caption));
    text->setObjectName(QStringLiteral("TextLabel"));
    text->setReadOnly(true);
    text->setFrameShape(QFrame::NoFrame);
    text->setMaximumHeight(90);
    top->addWidget(text, 1);
    layout->addLayout(top);
    auto* reportLabel = new QLabel(QStringLiteral("This report is sent only if you press \"Send\":"));
    reportLabel->setObjectName(QStringLiteral("LReport"));
    layout->addWidget(reportLabel);
    report_ = new QPlainTextEdit;
    report_->setObjectName(QStringLiteral("DetailsMemo"));
    report_->setReadOnly(true);
    report_->setLineWrapMode(QPlainTextEdit::NoWrap);
    report_->setMinimumSize(480, 200);
    layout->addWidget(report_, 1);
    email_ = new QCheckBox(QStringLiteral("Send my e-mail address with the report"));
    email_->setObjectName(QStringLiteral("CEmail"));
    // With no stored address the box is unticked and disabled, so no e-mail can go out with the
    // report.
    email_->setChecked(!input_.email.empty());
    email_->setEnabled(!input_.email.empty());
    layout->addWidget(email_);
    auto* buttons = new QHBoxLayout;
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("StatusBar"));
    status_->setTextFormat(Qt::PlainText);
    buttons->addWidget(status_, 1);
    auto* send = new QPushButton(QStringLiteral("Send"));
    send->setObjectName(QStringLiteral("SendBtn"));
    auto* ok = new QPushButton(QStringLiteral("&OK"));
    ok->setObjectName(QStringLiteral("OkBtn"));
    ok->setDefault(true);
    buttons->addWidget(send);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    connect(email_, &QCheckBox::toggled, this, &ExceptionDialog::ShowReport);
    connect(send, &QPushButton::clicked, this, &ExceptionDialog::SendClick);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // A missing serviceSet hook counts as an address being set; only an explicit false disables
    // Send at the start.
    if (hooks_.serviceSet && !hooks_.serviceSet()) {
        send->setEnabled(false);
        status_->setText(QStringLiteral("No service address is set: nothing can be sent."));
    }
    // Fills the view once; the toggled connection redraws it after each change of the box.
    ShowReport();
}

std::string ExceptionDialog::Body() const {
    // The copy leaves input_ whole, so ticking the box again brings the address back.
    ReportInput in = input_;
    if (!email_->isChecked())
        in.email.clear();
    return ReportBody(CreateReport(in));
}

void ExceptionDialog::ShowReport() {
    ReportInput in = input_;
    if (!email_->isChecked())
        in.email.clear();
    // The fields as they go out, one per line (the body carries them form-encoded).
    QString shown;
    for (const auto& [name, value] : CreateReport(in))
        shown += ToQString(name) + QLatin1Char('=') + ToQString(value) + QLatin1Char('\n');
    report_->setPlainText(shown);
}

QString ExceptionDialog::Status() const {
    return status_->text();
}

void ExceptionDialog::SendClick() {
    // serviceSet is asked again here, not only in the constructor, so the answer is current when
    // Send is pressed.
    if (!hooks_.send || (hooks_.serviceSet && !hooks_.serviceSet()))
        return;
    // The button is never enabled again, whatever the outcome, so one dialog posts its report at
    // most once.
    findChild<QPushButton*>(QStringLiteral("SendBtn"))->setEnabled(false);
    status_->setText(QStringLiteral("Send error information to server..."));
    // The completion may arrive after exec() has returned and the dialog is destroyed; the
    // QPointer then becomes null and the status update is skipped.
    QPointer<ExceptionDialog> self = this;
    hooks_.send(Body(), [self](bool ok) {
        if (self)
            self->status_->setText(ok ? QStringLiteral("Complete") : QStringLiteral("Can`t connect to server"));
    });
}

ErrorReporter::ErrorReporter(ErrorReportHooks hooks, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)) {}

ErrorReporter::~ErrorReporter() {
    // Clearing the sink stops later errors from being routed to this destroyed reporter.
    SetUnhandledErrorSink(nullptr);
}

void ErrorReporter::Install(const std::string& crashFile) {
    QPointer<ErrorReporter> self = this;
    SetUnhandledErrorSink([self](const std::string& where, const std::string& what) {
        // The stack of the thread that caught it, taken here, before the hand-over.
        std::vector<std::string> stack = CurrentStackTrace(1);
        stack.insert(stack.begin(), "caught at: " + where);
        if (!self)
            return;
        // The queued call runs ShowException later on the reporter's thread, even when the error
        // came from another thread; self is checked both before queuing and when the call runs.
        QMetaObject::invokeMethod(
            self, [self, what, stack] {
                if (self)
                    self->ShowException(what, stack);
            },
            Qt::QueuedConnection);
    });
    if (!crashFile.empty())
        InstallFatalSignalReport(crashFile);
}

void ErrorReporter::OfferCrashReport(const std::string& crashFile) {
    const std::optional<std::string> text = ReadFileBytes(crashFile);
    if (!text)
        return;
    std::error_code ec;
    // The file is removed before the dialog opens, with errors ignored, so a crash report is
    // offered only once.
    std::filesystem::remove(crashFile, ec);
    // At most 64 KiB is split into lines, and the first line becomes the message. A file of
    // "SIGSEGV", "frame a", "frame b" gives a message ending in SIGSEGV with a two-line stack; an
    // empty file gives "Fatal error" and no stack.
    std::vector<std::string> stack = SplitLines(text->substr(0, 64 * 1024));
    const std::string first = stack.empty() ? std::string("Fatal error") : stack.front();
    if (!stack.empty())
        stack.erase(stack.begin());
    ShowException("The last run of OBX ended with an error: " + first, stack);
}

void ErrorReporter::ShowException(const std::string& what, std::vector<std::string> stack) {
    // Any error that arrives while a dialog is open, including one queued during its exec(), gets
    // only a message box, so dialogs never nest.
    if (showing_) {
        CurrentDialogs().MessageBox(nullptr, ToQString(ErrorCaption(what)), MsgKind::Error, MsgButtons::Ok);
        return;
    }
    showing_ = true;
    // The dialog lives and runs inside RunAtEdge; showing_ is cleared once that call returns.
    RunAtEdge("error report", [&] {
        ExceptionDialog dialog(what, std::move(stack), hooks_);
        QApplication::beep();
        dialog.exec();
    });
    showing_ = false;
}

}  // namespace obx
