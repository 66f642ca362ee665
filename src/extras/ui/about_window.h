#pragma once

#include <functional>

#include <QPoint>
#include <QTimer>
#include <QWidget>

#include "config/settings_access.h"
#include "extras/about_stats.h"

class QLabel;
class QMenu;

namespace obx {

struct AboutHooks {
    SettingsAccess settings;
    std::function<AboutFigures()> figures;       // read at the moment of asking
    std::function<void(const QString&)> openUrl;  // the shell's "open"
    std::string build;                           // the build text
};

// `TAB`, "About Veltmark": the build and the filter's statistics, read 100 ms after each
// activation; "Reset Statistics" sets Get, Del and Claims to 0 and saves. No border: it
// is moved by dragging anywhere on it.
class AboutWindow final : public QWidget {
    Q_OBJECT
public:
    explicit AboutWindow(AboutHooks hooks, QWidget* parent = nullptr);

    void Open();
    void Timer1Timer();
    void ClearStatistic1Click();
    void Image3Click();  // the software page
    void Image2Click();  // the support address
    void OKClick();
    QMenu& PopupMenu() { return *menu_; }
    // The support address (a language file may set it); empty: the link is off.
    void SetSupportAddress(const QString& address) { support_ = address; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    AboutHooks hooks_;
    QTimer timer1_;
    QMenu* menu_ = nullptr;
    QString support_;
    QPoint dragOffset_;
};

}  // namespace obx
