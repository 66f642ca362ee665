#pragma once

#include <QEvent>
#include <QObject>

#include "platform/unhandled_error.h"

namespace obx {

// The application object whose event delivery is the edge of every event handler, slot
// and timer of its thread's loop: an exception leaving one is reported, not let through
// Qt (which would end the process). Worker threads have edges of their own (RunAtEdge).
template <class App>
class EdgeApplication : public App {
public:
    using App::App;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return App::notify(receiver, event);
        } catch (...) {
            ReportCurrentException("event handler");
            return false;
        }
    }
};

}  // namespace obx
