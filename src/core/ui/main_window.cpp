/*
 * Runs the desktop shield: a frameless, partly see-through, always-on-top window shaped from a
 * picture, together with the tray icon and its MainMenu, built from the openers and hooks handed
 * in. Setup loads the picture, places the window on a screen and starts two timers. The one-second
 * timer sets the tray picture and the stopped-mail item from the total size of the data folder's
 * ScanDelFiles entries and reapplies the shield's visibility. The six-second timer asks the
 * first-run question. Files or mail dropped on the shield, or chosen with "Get from file", are
 * written to the claims folder. File lists are copied on worker threads kept in intakes_, which
 * the destructor stops and joins, and each finished intake shortens the claims timer.
 */
#include "core/ui/main_window.h"

#include <algorithm>
#include <system_error>

#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QApplication>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QMovie>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QThread>
#include <QUrl>
#include <QWindow>

#include "analysis/claims.h"
#include "check/account_state.h"
#include "config/first_run_stamp.h"
#include "core/ui/claim_drop.h"
#include "platform/locale.h"
#include "platform/label_texts.h"
#include "platform/qt/text_boundary.h"
#include "platform/ui/app_title.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/pictures.h"
#include "platform/unhandled_error.h"
#include "platform/window_port.h"

namespace obx {
namespace fs = std::filesystem;
namespace {

constexpr const char* kSureDelete = "Are your want to delete this files?";
// 160 of 255, about 0.63 opacity.
constexpr double kShieldOpacity = 160.0 / 255.0;

// The shell's formats as Qt names them on Windows, and the plain name elsewhere.
QString FindFormat(const QMimeData& data, const QString& name) {
    // A format matches when it equals the name or ends with the name in double quotes, whatever
    // comes before the quotes.
    for (const QString& f : data.formats()) {
        if (f == name || f.endsWith(QLatin1Char('"') + name + QLatin1Char('"')))
            return f;
    }
    return {};
}

// Non-local URLs are skipped, so an empty result means there is no local file to take.
std::vector<fs::path> LocalFiles(const QMimeData& data) {
    std::vector<fs::path> files;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile())
            continue;
        QString name = url.toLocalFile();
        name.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        files.push_back(PathFromQString(name));
    }
    return files;
}

QIcon StatePicture(int n) {
    QIcon icon(ResourcePath(QStringLiteral("res/state%1.png").arg(n)));
    // An icon with no available sizes was not loaded, so a filled 32 x 32 square is drawn instead:
    // blue for state 0, red for any other.
    if (!icon.availableSizes().isEmpty())
        return icon;
    // Without the pictures the two states still differ.
    QPixmap p(32, 32);
    p.fill(n == 0 ? QColor(28, 78, 160) : QColor(200, 40, 40));
    return QIcon(p);
}

}  // namespace

uintmax_t DelFilesSize(const fs::path& folder) {
    uintmax_t total = 0;
    // Zero when the scan finds nothing. Timer2Timer only tests the sum against zero.
    for (const DelFileEntry& e : ScanDelFiles(folder)) total += e.size;
    return total;
}

QPoint ClampOntoScreen(QPoint pos, QSize size, const QList<QRect>& screens) {
    // With no known screens the position is returned unchanged, as it is when one screen already
    // holds the whole window.
    if (screens.isEmpty())
        return pos;
    const QRect window(pos, size);
    for (const QRect& s : screens) {
        if (s.contains(window))
            return pos;
    }
    // The screen that holds most of it, else the one nearest to its centre.
    QRect target = screens.front();
    // best starts at -1 so the first screen is taken even with no overlap. best ends at 0 exactly
    // when no screen overlaps the window.
    long long best = -1;
    for (const QRect& s : screens) {
        const QRect common = s.intersected(window);
        // The area is computed in 64 bits so large screens cannot overflow int.
        const long long area = common.isEmpty() ? 0 : 1LL * common.width() * common.height();
        if (area > best) {
            best = area;
            target = s;
        }
    }
    // No screen overlaps, so the nearest one is chosen by squared distance from the window's
    // centre to each screen. An axis counts 0 where the centre lies within the screen's span.
    // Example: centre (2000, 100) against a 0..1919 x 0..1079 screen gives dx 81, dy 0, distance
    // 6561.
    if (best == 0) {
        const auto distance = [&window](const QRect& s) {
            const QPoint c = window.center();
            const long long dx = c.x() < s.left()    ? s.left() - c.x()
                                 : c.x() > s.right() ? c.x() - s.right()
                                                     : 0;
            const long long dy = c.y() < s.top()      ? s.top() - c.y()
                                 : c.y() > s.bottom() ? c.y() - s.bottom()
                                                      : 0;
            return dx * dx + dy * dy;
        };
        for (const QRect& s : screens) {
            if (distance(s) < distance(target))
                target = s;
        }
    }
    // std::max keeps the upper bound no lower than the lower bound, so a window larger than the
    // screen aligns to its left or top edge. Example: a 240-wide window at x 1800 on a 0..1919
    // screen moves to 1680.
    const int x = std::clamp(pos.x(), target.left(),
                             std::max(target.left(), target.right() + 1 - size.width()));
    const int y = std::clamp(pos.y(), target.top(),
                             std::max(target.top(), target.bottom() + 1 - size.height()));
    return {x, y};
}

MainWindow::MainWindow(MenuWindows windows, MainWindowHooks hooks, bool trayAvailable)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool),
      hooks_(std::move(hooks)),
      trayAvailable_(trayAvailable) {
    setObjectName(QStringLiteral("MF"));
    setWindowTitle(QStringLiteral("OBX"));
    setWindowOpacity(kShieldOpacity);
    setAcceptDrops(true);
    setAttribute(Qt::WA_TranslucentBackground, false);

    gif1_ = new QLabel(this);
    gif1_->setObjectName(QStringLiteral("GIF1"));
    gif1_->move(0, 0);
    // The label lets the window have the mouse: drag, menu and double click are ours.
    gif1_->setAttribute(Qt::WA_TransparentForMouseEvents);

    MenuActions actions;
    // Send to server only asks the hook to shorten the claims timer to 100 ms.
    actions.sendToServer = [this] {
        if (hooks_.shortenClaimsTimer)
            hooks_.shortenClaimsTimer(100);
    };
    actions.getFromFile = [this] { GetfromfileClick(); };
    actions.softwarePage = [this] { OpenSoftwarePage(); };
    actions.shutdown = hooks_.shutdown;
    // The flag is ignored: visibility is recomputed from the settings the menu item has just
    // changed.
    actions.showShield = [this](bool) { UpdateShieldVisibility(); };
    actions.autostartState = hooks_.autostartState;
    actions.setAutostart = hooks_.setAutostart;
    // The menu is a child of this window under Qt's ownership and shares the same SettingsAccess.
    menu_ = new MainMenu(std::move(windows), std::move(actions), hooks_.settings, this);

    // Both state pictures are made once, and Timer2Timer only switches between them.
    stateIcons_[0] = StatePicture(0);
    stateIcons_[1] = StatePicture(1);
    tray_ = new QSystemTrayIcon(this);
    tray_->setObjectName(QStringLiteral("TI"));
    tray_->setContextMenu(menu_);
    tray_->setToolTip(AppTitle::Get());
    connect(&AppTitle::Instance(), &AppTitle::changed, tray_, &QSystemTrayIcon::setToolTip);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        // The default item answers a double click, as on the shield.
        if (r == QSystemTrayIcon::DoubleClick && menu_->Windows().eventLog)
            menu_->Windows().eventLog();
    });

    // Both timers are only configured here; Setup starts them.
    timer1_.setInterval(6000);
    connect(&timer1_, &QTimer::timeout, this, &MainWindow::Timer1Timer);
    timer2_.setInterval(1000);
    connect(&timer2_, &QTimer::timeout, this, &MainWindow::Timer2Timer);
}

MainWindow::~MainWindow() {
    // Tells running intake work to stop, then waits for each thread before the window they refer
    // to goes away.
    stopIntakes_ = true;
    for (QThread* thread : intakes_) {
        thread->wait();
        delete thread;
    }
}

void MainWindow::StartIntake(std::function<ClaimIntake(const std::atomic<bool>&)> work,
                            int claimsTimerMs) {
    auto result = std::make_shared<ClaimIntake>();
    // The work runs under RunAtEdge with the name "claims intake". Its result goes into a shared
    // object that outlives the thread, for the finished handler to read.
    QThread* thread = QThread::create([work = std::move(work), result, this] {
        RunAtEdge("claims intake", [&] { *result = work(stopIntakes_); });
    });
    intakes_.push_back(thread);
    // Because the connection has this window as context, the handler runs on the window's thread.
    // There it drops the thread from intakes_, schedules its deletion, shows any hint about
    // refused claims and shortens the claims timer to the caller's delay: 100 ms for a drop, 500
    // ms for Get from file.
    connect(thread, &QThread::finished, this, [this, thread, result, claimsTimerMs] {
        std::erase(intakes_, thread);
        thread->deleteLater();
        if (const std::string hint = RefusedClaimsHint(*result); !hint.empty())
            Windows().ShowHint(hint);
        if (hooks_.shortenClaimsTimer)
            hooks_.shortenClaimsTimer(claimsTimerMs);
    });
    thread->start();
}

void MainWindow::Setup() {
    const Settings s = hooks_.settings.get();
    SetFormTransparent(ToQString(s.ShieldFile));
    QList<QRect> screens;
    for (QScreen* screen : QGuiApplication::screens()) screens.append(screen->availableGeometry());
    // The saved position is clamped, so a shield saved on a screen that is now gone comes back
    // onto one.
    move(ClampOntoScreen(QPoint(s.ShieldX, s.ShieldY), size(), screens));
    menu_->SyncChecks();
    // The tray is shown only if it is not visible yet.
    if (!tray_->isVisible()) {
        Timer2Timer();  // the right picture before the icon shows
        tray_->show();
    }
    UpdateShieldVisibility();
    timer1_.start();
    timer2_.start();
}

void MainWindow::StorePosition() {
    // The settings are only changed in memory here; nothing is saved.
    const QPoint p = pos();
    hooks_.settings.change([p](Settings& s) {
        s.ShieldX = p.x();
        s.ShieldY = p.y();
    });
}

void MainWindow::SetFormTransparent(const QString& file) {
    QString path = file;
    // An empty or missing file name falls back to the bundled shield picture.
    if (path.isEmpty() || !QFileInfo::exists(path))
        path = ResourcePath(QStringLiteral("images/shield.gif"));
    // The old movie is detached from the label before it is deleted, so the label never refers to
    // a deleted movie.
    if (movie_) {
        gif1_->setMovie(nullptr);
        delete movie_;
        movie_ = nullptr;
    }
    const QImage first = FirstFrame(path);
    if (first.isNull()) {
        // No picture at all: a small plain shield, so the menu can still be reached.
        QImage plain(48, 56, QImage::Format_ARGB32);
        plain.fill(QColor(28, 78, 160));
        gif1_->setPixmap(QPixmap::fromImage(plain));
        gif1_->resize(plain.size());
        shape_ = QRegion(plain.rect());
    } else {
        movie_ = new QMovie(path, QByteArray(), this);
        gif1_->setMovie(movie_);
        gif1_->resize(first.size());
        movie_->start();
        // The top-left pixel of the first frame is the transparent colour.
        shape_ = ShapeOf(first, first.pixel(0, 0));
    }
    // The window takes exactly the picture's size, and the mask cuts it to the picture's shape.
    setFixedSize(gif1_->size());
    setMask(shape_);
}

bool MainWindow::ShieldShown() const {
    // Without a tray the shield is the only way to reach the menu, so it is always shown.
    if (!trayAvailable_)
        return true;
    const Settings s = hooks_.settings.get();
    // AsShield false leaves only the tray icon.
    return s.ShowShield && s.AsShield;
}

void MainWindow::UpdateShieldVisibility() {
    const bool show = ShieldShown();
    if (show != isVisible())
        setVisible(show);
}

void MainWindow::Timer2Timer() {
    const uintmax_t size = hooks_.dataFolder ? DelFilesSize(hooks_.dataFolder()) : 0;
    // Any nonzero total picks picture 1, otherwise picture 0. The icon is set only when the choice
    // changes.
    const int image = size != 0 ? 1 : 0;
    if (image != stateImage_) {
        stateImage_ = image;
        tray_->setIcon(stateIcons_[image]);
    }
    menu_->SetStoppedMail(size != 0);
    UpdateShieldVisibility();
}

void MainWindow::Timer1Timer() {
    // The first-run question: asked while BeConfigured is off, and once more where it was
    // answered before its "Yes" opened anything (BeConfigured without the stamp). Recorded
    // only after the answer; "Yes" opens the wizard.
    static bool asking = false;  // the box runs its own event loop: no second question meanwhile
    if (asking || (hooks_.settings.get().BeConfigured && WizardOffered()))
        return;
    const MenuWindows& w = menu_->Windows();
    // The wizard opener if there is one, else the accounts window. With neither, no question is
    // asked.
    const std::function<void()> open = w.wizard ? w.wizard : w.accounts;
    if (!open)
        return;
    asking = true;
    const MsgAnswer a = CurrentDialogs().MessageBox(nullptr, ToQString(LabelText("MF", "LFirstRun")),
                                                    MsgKind::Confirmation, MsgButtons::YesNo);
    asking = false;
    // BeConfigured and the stamp are written whichever answer was given, so the question is not
    // asked again.
    hooks_.settings.change([](Settings& s) { s.BeConfigured = true; });
    hooks_.settings.save();
    SetWizardOffered();
    if (a == MsgAnswer::Yes)
        open();
}

bool MainWindow::CanDrop(const QMimeData& data) {
    // Accepts local file URLs or an rfc822 message. Otherwise both shell formats, the group
    // descriptor and the contents, must be present.
    if (!LocalFiles(data).empty() || data.hasFormat(QStringLiteral("message/rfc822")))
        return true;
    return !FindFormat(data, QStringLiteral("FileGroupDescriptor")).isEmpty() &&
           !FindFormat(data, QStringLiteral("FileContents")).isEmpty();
}

bool MainWindow::DMTextTarget1Drop(const QMimeData& data) {
    const fs::path folder = ClaimsFolder(hooks_.settings.get());
    // Without a claims folder there is nowhere to write, so the drop is refused.
    if (folder.empty())
        return false;
    const char sep = CurrentLocale().decimalSeparator;
    bool made = false;
    const std::vector<fs::path> files = LocalFiles(data);
    const QString descriptor = FindFormat(data, QStringLiteral("FileGroupDescriptor"));
    const QString contents = FindFormat(data, QStringLiteral("FileContents"));
    if (!files.empty()) {
        // The originals go only when the user says so, as "Get from file" asks.
        const bool remove = CurrentDialogs().MessageBox(nullptr, QString::fromLatin1(kSureDelete),
                                                        MsgKind::Confirmation,
                                                        MsgButtons::YesNo) == MsgAnswer::Yes;
        const OleDate now = Clock::Now();
        StartIntake(
            [files, folder, now, sep, remove](const std::atomic<bool>& stop) {
                return TakeDroppedFiles(files, folder, now, sep, remove, &stop);
            },
            100);
        // Files are copied in the background, so the drop counts as taken before the copy ends.
        // The claims timer is shortened when the intake finishes.
        return true;
    } else if (!descriptor.isEmpty() && !contents.isEmpty()) {
        // Item i comes under the contents format with ";index=i"; Qt's own conversion
        // hands over one stream, which serves as item 0.
        const QByteArray d = data.data(descriptor);
        // Example: item 2 is read from the contents format with ";index=2" appended. An empty
        // result for item 0 retries the plain format.
        const auto itemContents = [&data, &contents](uint32_t i) -> std::optional<std::string> {
            QByteArray bytes = data.data(contents + QStringLiteral(";index=%1").arg(i));
            if (bytes.isEmpty() && i == 0)
                bytes = data.data(contents);
            if (bytes.isEmpty())
                return std::nullopt;
            return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
        };
        // The drop counts as made when the writer's result is not empty.
        made = !WriteDroppedGroup(std::string(d.constData(), static_cast<size_t>(d.size())),
                                  itemContents, folder, Clock::Now(), sep)
                    .empty();
    } else if (data.hasFormat(QStringLiteral("message/rfc822"))) {
        const QByteArray bytes = data.data(QStringLiteral("message/rfc822"));
        made =
            WriteDroppedMessage(std::string(bytes.constData(), static_cast<size_t>(bytes.size())),
                                folder, Clock::Now(), sep, true)
                .has_value();
    } else {
        return false;
    }
    // Only the synchronous branches reach this point. They shorten the claims timer even when
    // nothing was written.
    if (hooks_.shortenClaimsTimer)
        hooks_.shortenClaimsTimer(100);
    return made;
}

void MainWindow::GetfromfileClick() {
    const QStringList chosen =
        CurrentDialogs().OpenFileNames(nullptr, QStringLiteral("Claim from file"),
                                       QStringLiteral("Email files (*.eml);;All files (*)"));
    // Cancelling, or choosing nothing, ends here without the delete question.
    if (chosen.isEmpty())
        return;
    const bool remove =
        CurrentDialogs().MessageBox(nullptr, QString::fromLatin1(kSureDelete),
                                    MsgKind::Confirmation, MsgButtons::YesNo) == MsgAnswer::Yes;
    std::vector<fs::path> files;
    for (const QString& f : chosen) files.push_back(PathFromQString(f));
    // The claims folder is read from the settings when the click is handled, not when the thread
    // runs.
    StartIntake(
        [files, folder = ClaimsFolder(hooks_.settings.get()), remove](
            const std::atomic<bool>& stop) { return CopyClaimFiles(files, folder, remove, &stop); },
        500);
}

void MainWindow::OpenSoftwarePage() {
    // The page the user named (SoftPage); the item is disabled while there is none.
    const std::string page = hooks_.settings.get().SoftPage;
    if (!page.empty())
        QDesktopServices::openUrl(QUrl(ToQString(page) + QStringLiteral("?fromobx")));
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        dragging_ = false;
        pressPos_ = event->globalPosition().toPoint();
        // The offset from the window's corner to the press point keeps the same spot of the shield
        // under the cursor during a manual move.
        dragOffset_ = pressPos_ - frameGeometry().topLeft();
    } else if (event->button() == Qt::RightButton) {
        menu_->popup(event->globalPosition().toPoint());
    }
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_ || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint at = event->globalPosition().toPoint();
    if (!dragging_) {
        // The move starts only once the mouse really moves, so a double click stays one.
        if ((at - pressPos_).manhattanLength() < QApplication::startDragDistance())
            return;
        // The window system moves the window itself where it can.
        if (windowHandle() && windowHandle()->startSystemMove()) {
            // The window system now runs the move, so later move events are ignored until the next
            // press.
            pressed_ = false;
            return;
        }
        dragging_ = true;
    }
    // Manual move, used only where the window system did not take the move over.
    move(at - dragOffset_);
}

void MainWindow::mouseReleaseEvent(QMouseEvent*) {
    // Releasing ends any move. The new position reaches the settings only through StorePosition.
    pressed_ = false;
    dragging_ = false;
}

void MainWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click with the left button opens the event log, when that opener is set.
    if (event->button() == Qt::LeftButton && menu_->Windows().eventLog)
        menu_->Windows().eventLog();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Enter and move accept the same formats, so the drop stays allowed over the whole shield.
    if (event->mimeData() && CanDrop(*event->mimeData()))
        event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData() && CanDrop(*event->mimeData()))
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    // Accepted only when DMTextTarget1Drop reports that it took the data.
    if (event->mimeData() && DMTextTarget1Drop(*event->mimeData()))
        event->acceptProposedAction();
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // FormActivate: on top of all others.
    raise();
}

}  // namespace obx
