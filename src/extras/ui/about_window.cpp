/*
 * Builds a borderless white window that shows the build text and a grid of nine statistics. The
 * statistics are read from hooks_.figures each time a single-shot 100 ms timer fires, and Open, a
 * program-made show and each activation all restart that timer. Widgets are found again later by
 * the object names set here, so those names tie the constructor to showEvent and Timer1Timer.
 * Settings are reached only through hooks_.settings and links only through hooks_.openUrl, and a
 * missing hook skips its step.
 */
#include "extras/ui/about_window.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QShowEvent>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/locale.h"
#include "platform/qt/text_boundary.h"
#include "platform/ui/app_title.h"
#include "platform/ui/pictures.h"
#include "platform/unhandled_error.h"

namespace obx {
namespace {

// Caption label, value label, caption text.
const char* const kRows[][3] = {
    {"CReceived", "VReceived", "Received: "},  {"CStopped", "VStopped", "Lock spam:"},
    {"CClaims", "VClaims", "Claims sended:"},   {"CRules", "VRules", "Rules in system:"},
    {"CIP", "VIP", "IP filters:"},              {"CSubject", "VSubject", "Subject filters:"},
    {"CEmail", "VEmail", "E-Mail filters:"},    {"CRate", "VRate", "Filtration rate:"},
    {"CJudge", "VJudge", "Learned judge:"},
};

}  // namespace

AboutWindow::AboutWindow(AboutHooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), hooks_(std::move(hooks)) {
    setObjectName(QStringLiteral("AB"));
    setWindowTitle(QStringLiteral("About Veltmark"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::WindowText, Qt::black);
    setPalette(p);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QLabel;
    top->setObjectName(QStringLiteral("Image1"));
    const QImage picture = FirstFrame(ResourcePath(QStringLiteral("res/about.gif")));
    if (!picture.isNull())
        top->setPixmap(QPixmap::fromImage(picture));
    // The filter lets presses and moves on the picture reach the window's own drag handlers, so
    // the picture can be dragged like the rest of the window.
    top->installEventFilter(this);
    layout->addWidget(top);
    // "Build " and the build text: the caption a language file translates, the value not.
    auto* buildRow = new QHBoxLayout;
    buildRow->addStretch();
    auto* buildCaption = new QLabel(QStringLiteral("Build "));
    buildCaption->setObjectName(QStringLiteral("CBuild"));
    auto* build = new QLabel;
    build->setObjectName(QStringLiteral("VBuild"));
    build->setTextFormat(Qt::PlainText);
    buildRow->addWidget(buildCaption);
    buildRow->addWidget(build);
    buildRow->setSpacing(0);
    layout->addLayout(buildRow);
    auto* grid = new QGridLayout;
    int row = 0;
    // Each kRows entry becomes a caption at column 0 and an empty plain-text value label at column
    // 1; Timer1Timer later fills the value labels in this same order.
    for (const auto& r : kRows) {
        auto* caption = new QLabel(QString::fromLatin1(r[2]));
        caption->setObjectName(QString::fromLatin1(r[0]));
        auto* value = new QLabel;
        value->setObjectName(QString::fromLatin1(r[1]));
        value->setTextFormat(Qt::PlainText);
        value->setMinimumWidth(80);
        grid->addWidget(caption, row, 0);
        grid->addWidget(value, row, 1);
        ++row;
    }
    layout->addLayout(grid);
    auto* links = new QHBoxLayout;
    auto* site = new QPushButton(QStringLiteral("Software page"));
    site->setObjectName(QStringLiteral("Image3"));
    site->setFlat(true);
    auto* mail = new QPushButton(QStringLiteral("Support e-mail"));
    mail->setObjectName(QStringLiteral("Image2"));
    mail->setFlat(true);
    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setObjectName(QStringLiteral("OK"));
    ok->setDefault(true);
    links->addWidget(site);
    links->addWidget(mail);
    links->addStretch();
    links->addWidget(ok);
    layout->addLayout(links);
    connect(site, &QPushButton::clicked, this, &AboutWindow::Image3Click);
    connect(mail, &QPushButton::clicked, this, &AboutWindow::Image2Click);
    connect(ok, &QPushButton::clicked, this, &AboutWindow::OKClick);

    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("PopupMenu1"));
    // Each action gets an object name so showEvent can find the two link actions by name and
    // enable them together with their buttons.
    auto add = [this](const char* name, const char* caption, void (AboutWindow::*slot)()) {
        QAction* a = menu_->addAction(QString::fromLatin1(caption));
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    add("ClearStatistic1", "Reset Statistics", &AboutWindow::ClearStatistic1Click);
    menu_->addSeparator()->setObjectName(QStringLiteral("N1"));
    add("VisitSoftwarePage1", "Visit Software Page", &AboutWindow::Image3Click);
    add("Supportemail1", "Support e-mail", &AboutWindow::Image2Click);
    menu_->addSeparator()->setObjectName(QStringLiteral("N2"));
    add("CloseAboutDialog1", "Close About Dialog", &AboutWindow::OKClick);

    // Because it is single-shot, each start() schedules one read 100 ms later, and a start before
    // it fires pushes that read back instead of adding a second one.
    timer1_.setSingleShot(true);
    timer1_.setInterval(100);
    connect(&timer1_, &QTimer::timeout, this, &AboutWindow::Timer1Timer);
}

void AboutWindow::Open() {
    if (!isVisible())
        show();
    raise();
    activateWindow();
    timer1_.start();
}

void AboutWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous show from the window system skips the title, build text and link refresh; only
    // a show the program asked for does them.
    if (event->spontaneous())
        return;
    AppTitle::Set(QStringLiteral("OBX About"));
    findChild<QLabel*>(QStringLiteral("VBuild"))->setText(ToQString(hooks_.build));
    const Settings s = hooks_.settings.get ? hooks_.settings.get() : Settings{};
    auto* site = findChild<QWidget*>(QStringLiteral("Image3"));
    // The site link works only when the settings name a software page and a URL opener exists; its
    // tooltip shows the page even when the link is disabled.
    site->setEnabled(!s.SoftPage.empty() && hooks_.openUrl);
    site->setToolTip(ToQString(s.SoftPage));
    auto* mail = findChild<QWidget*>(QStringLiteral("Image2"));
    mail->setEnabled(!support_.isEmpty() && hooks_.openUrl);
    mail->setToolTip(support_);
    findChild<QAction*>(QStringLiteral("VisitSoftwarePage1"))->setEnabled(site->isEnabled());
    findChild<QAction*>(QStringLiteral("Supportemail1"))->setEnabled(mail->isEnabled());
    timer1_.start();
}

void AboutWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // This pairs with the AppTitle::Set in showEvent; both skip spontaneous events, so only
    // program-made shows and hides change the title.
    if (!event->spontaneous())
        AppTitle::Restore();
}

void AboutWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        timer1_.start();
}

void AboutWindow::Timer1Timer() {
    // Stopping matters when ClearStatistic1Click calls this directly: otherwise a pending timeout
    // would read the figures a second time.
    timer1_.stop();
    // Figures that cannot be read leave the labels as they were.
    RunAtEdge("about box", [this] {
        if (!hooks_.figures)
            return;
        const AboutFigures f = hooks_.figures();
        // The array follows kRows order, so values[i] goes to row i; the rate gets a percent sign,
        // so a rate text of 97.5 shows as 97.5%.
        const QString values[] = {QString::number(f.received), QString::number(f.stopped),
                                  QString::number(f.claims),   QString::number(f.rules),
                                  QString::number(f.ipFilters), QString::number(f.subjectFilters),
                                  QString::number(f.emailFilters), ToQString(f.rate) + QLatin1Char('%'),
                                  ToQString(f.judge)};
        int i = 0;
        for (const auto& r : kRows) findChild<QLabel*>(QString::fromLatin1(r[1]))->setText(values[i++]);
        // The judge's line can be longer than the box was made for.
        layout()->activate();
        // expandedTo lets the window grow to fit a longer line but never shrinks it below its
        // current size.
        resize(sizeHint().expandedTo(size()));
    });
}

void AboutWindow::ClearStatistic1Click() {
    if (hooks_.settings.change)
        hooks_.settings.change([](Settings& s) {
            // Only these three fields are zeroed; save then persists the change, and Timer1Timer
            // rereads the labels at once instead of waiting for the timer.
            s.Get = 0;
            s.Del = 0;
            s.Claims = 0;
        });
    if (hooks_.settings.save)
        hooks_.settings.save();
    Timer1Timer();
}

void AboutWindow::Image3Click() {
    const Settings s = hooks_.settings.get ? hooks_.settings.get() : Settings{};
    if (s.SoftPage.empty() || !hooks_.openUrl)
        return;
    // The marker is appended to the page text as it stands: a page P opens as P?fromobx.
    hooks_.openUrl(ToQString(s.SoftPage) + QStringLiteral("?fromobx"));
}

void AboutWindow::Image2Click() {
    if (support_.isEmpty() || !hooks_.openUrl)
        return;
    // The mail subject carries the build text, so a build B gives the subject "About OBX Build B".
    hooks_.openUrl(QStringLiteral("mailto:") + support_ + QStringLiteral("?subject=About OBX Build ") +
                   ToQString(hooks_.build));
}

void AboutWindow::OKClick() {
    hide();
}

void AboutWindow::mousePressEvent(QMouseEvent* event) {
    // dragOffset_ is the cursor's distance from the frame's top-left at press time. For example, a
    // press at (500,300) with the frame at (400,250) stores (100,50), and a move to (520,310) puts
    // the frame at (420,260).
    if (event->button() == Qt::LeftButton)
        dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
    QWidget::mousePressEvent(event);
}

void AboutWindow::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton)
        move(event->globalPosition().toPoint() - dragOffset_);
    QWidget::mouseMoveEvent(event);
}

bool AboutWindow::eventFilter(QObject* watched, QEvent* event) {
    // The top picture moves the window too.
    if (event->type() == QEvent::MouseButtonPress)
        mousePressEvent(static_cast<QMouseEvent*>(event));
    else if (event->type() == QEvent::MouseMove)
        mouseMoveEvent(static_cast<QMouseEvent*>(event));
    // The base result is returned, so the picture's events are not swallowed here.
    return QWidget::eventFilter(watched, event);
}

void AboutWindow::contextMenuEvent(QContextMenuEvent* event) {
    // A context-menu request anywhere on the window opens the menu at the cursor's global
    // position.
    menu_->popup(event->globalPos());
}

}  // namespace obx
