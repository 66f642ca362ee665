#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QString>

#include "lists/address_book.h"
#include "platform/window_port.h"

namespace obx {

class BlackListEditor;
class ProgramState;
class PreviewWindow;
class StoppedMessagesWindow;
class WhiteListEditor;

// The review and list windows of the desktop app on the running program's state, made
// once on the UI thread at start and kept until exit. The desktop wiring plugs them in:
//   menu "Stoped messages"     -> OpenStoppedMessages()
//   menu "Personal white list" -> OpenWhiteList()
//   menu "Personal black list" -> OpenBlackList()
//   window port's AppendBox    -> AppendBox(batch), posted to the UI thread; the port
//                                 answers true while these windows exist
//   application title          -> appTitle(title) of any of them
// ("Preview Headers" is the menu's check item for `PreviewMessages`; the preview window
// shows itself by its timer while sessions wait.)
class ReviewWindows final : public QObject {
    Q_OBJECT
public:
    // shortenClaimsTimer: the claims monitor's next run in ms (ServiceTimers).
    ReviewWindows(ProgramState& program, std::function<void(int ms)> shortenClaimsTimer);
    ~ReviewWindows() override;

    void OpenStoppedMessages();
    // Modal; afterwards the proxy's copy of the list is read again from its file.
    void OpenWhiteList();
    void OpenBlackList();
    void AppendBox(const PreviewBatch& batch);

    StoppedMessagesWindow& Stopped() const { return *stopped_; }
    PreviewWindow& Preview() const { return *preview_; }
    WhiteListEditor& White() const { return *white_; }
    BlackListEditor& Black() const { return *black_; }

signals:
    void appTitle(const QString& title);

private:
    ProgramState& program_;
    VCardAddressBook book_;
    std::unique_ptr<StoppedMessagesWindow> stopped_;
    std::unique_ptr<PreviewWindow> preview_;
    std::unique_ptr<WhiteListEditor> white_;
    std::unique_ptr<BlackListEditor> black_;
};

}  // namespace obx
