/*
 * Checks that EdgeApplication catches an exception thrown out of a queued handler, passes it to
 * the unhandled-error sink under "event handler", and keeps its event loop running until a later
 * timer quits it.
 */
#include "platform/qt/edge_application.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

namespace obx {
namespace {

TEST(EdgeApplication, AnErrorLeavingAHandlerIsReportedAndTheLoopGoesOn) {
    std::vector<std::string> reported;
    SetUnhandledErrorSink([&](const std::string& where, const std::string& what) {
        reported.push_back(where + ": " + what);
    });
    int argc = 1;
    char name[] = "edge_test";
    char* argv[] = {name, nullptr};
    EdgeApplication<QCoreApplication> app(argc, argv);
    bool later = false;
    // A std::exception is reported by its text; a thrown int, which is no std::exception, is
    // reported as "unknown exception". Both zero-delay timers fire in the order they were queued,
    // which is the order expected in reported.
    QTimer::singleShot(0, &app, [] { throw std::bad_alloc(); });
    QTimer::singleShot(0, &app, [] { throw 42; });
    QTimer::singleShot(5, &app, [&] {
        later = true;
        QCoreApplication::quit();
    });
    app.exec();
    // The sink's lambda captures the local vector by reference, so it is removed before that
    // vector goes out of scope.
    SetUnhandledErrorSink(nullptr);
    EXPECT_TRUE(later);
    EXPECT_EQ(reported, (std::vector<std::string>{"event handler: std::bad_alloc",
                                                  "event handler: unknown exception"}));
}

}  // namespace
}  // namespace obx
