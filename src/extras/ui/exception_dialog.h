#pragma once

#include <functional>
#include <string>

#include <QDialog>

#include "extras/error_report.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;

namespace obx {

struct ErrorReportHooks {
    std::function<std::string()> email;        // the setting Email
    std::function<bool()> serviceSet;          // a service address is set
    // Posts the body to the service off the UI thread; done(true) when it went through.
    std::function<void(const std::string& body, std::function<void(bool)> done)> send;
};

// `TExceptionDialog`: one error, the report that would be sent (shown whole), and
// nothing sent until the user presses "Send" ("Email" only while ticked).
class ExceptionDialog final : public QDialog {
    Q_OBJECT
public:
    ExceptionDialog(const std::string& what, std::vector<std::string> stack, ErrorReportHooks hooks,
                    QWidget* parent = nullptr);

    // The body "Send" would post now.
    std::string Body() const;
    QString Status() const;
    void SendClick();

private:
    void ShowReport();

    ErrorReportHooks hooks_;
    ReportInput input_;
    QPlainTextEdit* report_ = nullptr;
    QCheckBox* email_ = nullptr;
    QLabel* status_ = nullptr;
};

// The program's handler of unhandled errors (the sink of RunAtEdge): each error shows an
// ExceptionDialog on the UI thread, one at a time; an error while one is open gets a
// plain message box. A report left by a fatal signal is offered at the next start.
class ErrorReporter final : public QObject {
    Q_OBJECT
public:
    explicit ErrorReporter(ErrorReportHooks hooks, QObject* parent = nullptr);
    ~ErrorReporter() override;

    // Becomes the sink and writes fatal-signal reports to crashFile.
    void Install(const std::string& crashFile);
    // A report of the last run's fatal signal, shown (and then removed) if there is one.
    void OfferCrashReport(const std::string& crashFile);
    // Shows one error (UI thread).
    void ShowException(const std::string& what, std::vector<std::string> stack);
    bool Showing() const { return showing_; }

private:
    ErrorReportHooks hooks_;
    bool showing_ = false;
};

}  // namespace obx
