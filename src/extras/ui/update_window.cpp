/*
 * Builds the update window and drives the periodic check. StartChecking arms a single-shot timer
 * for kFirstCheckMs; each firing runs hooks_.check, off the UI thread when runOffUi is given, and
 * then re-arms the timer for kCheckEveryMs. checking_ keeps firings from overlapping while a check
 * is out. An announcement fills the value labels and the notes and shows the window, and the
 * buttons record LastCheckUpdate and open addresses taken from the CA label texts.
 */
#include "extras/ui/update_window.h"

#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/label_texts.h"
#include "platform/qt/text_boundary.h"

namespace obx {
namespace {

QLabel* Named(QLabel* l, const char* name) {
    l->setObjectName(QString::fromLatin1(name));
    return l;
}

// Outside text: plain, elided by the layout rather than growing the window.
QLabel* Value(const char* name) {
    auto* l = Named(new QLabel, name);
    l->setTextFormat(Qt::PlainText);
    l->setMinimumWidth(120);
    l->setMaximumWidth(360);
    return l;
}

}  // namespace

UpdateWindow::UpdateWindow(UpdateCheckHooks hooks, QWidget* parent)
    : QWidget(parent, Qt::Window), hooks_(std::move(hooks)) {
    setObjectName(QStringLiteral("CA"));
    setWindowTitle(QStringLiteral("Online update"));
    auto* layout = new QVBoxLayout(this);
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("Panel1"));
    header->setAutoFillBackground(true);
    QPalette p = header->palette();
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::WindowText, Qt::black);
    header->setPalette(p);
    auto* grid = new QGridLayout(header);
    // Each row pairs a bold caption with a Value label whose object name Show uses to find it
    // again.
    const char* const rows[][3] = {{"LVersion", "VVersion", "Version:"},
                                   {"LBuild", "VBuild", "Build:"},
                                   {"LDate", "VDate", "Date:"}};
    int r = 0;
    for (const auto& row : rows) {
        auto* caption = Named(new QLabel(QString::fromLatin1(row[2])), row[0]);
        QFont bold = caption->font();
        bold.setBold(true);
        caption->setFont(bold);
        grid->addWidget(caption, r, 0);
        grid->addWidget(Value(row[1]), r, 1);
        ++r;
    }
    layout->addWidget(header);
    auto* notes = new QPlainTextEdit;
    notes->setObjectName(QStringLiteral("Memo1"));
    notes->setReadOnly(true);
    notes->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    notes->setMinimumSize(360, 140);
    layout->addWidget(notes);
    auto* visit = new QPushButton(QStringLiteral("Visit our site now"));
    visit->setObjectName(QStringLiteral("LVisitsite"));
    visit->setFlat(true);
    layout->addWidget(visit, 0, Qt::AlignLeft);
    auto* buttons = new QHBoxLayout;
    auto* now = new QPushButton(QStringLiteral("Download Now"));
    now->setObjectName(QStringLiteral("BNow"));
    auto* later = new QPushButton(QStringLiteral("Later"));
    later->setObjectName(QStringLiteral("BLater"));
    buttons->addStretch();
    buttons->addWidget(now);
    buttons->addWidget(later);
    layout->addLayout(buttons);
    connect(now, &QPushButton::clicked, this, &UpdateWindow::BNowClick);
    connect(later, &QPushButton::clicked, this, &UpdateWindow::BLaterClick);
    connect(visit, &QPushButton::clicked, this, &UpdateWindow::LVisitsiteClick);
    // Single-shot, so each firing sets the next delay itself: kFirstCheckMs once, then
    // kCheckEveryMs.
    timer1_.setSingleShot(true);
    connect(&timer1_, &QTimer::timeout, this, &UpdateWindow::Timer1Timer);
}

void UpdateWindow::StartChecking() {
    timer1_.start(kFirstCheckMs);
}

void UpdateWindow::Timer1Timer() {
    timer1_.stop();
    // Without a check hook this returns before re-arming, so checking stops for good; a firing
    // during a running check is dropped, and that check's done re-arms the timer.
    if (checking_ || !hooks_.check)
        return;
    const Settings sets = hooks_.settings.get ? hooks_.settings.get() : Settings{};
    const std::string language = LabelText("CA", "UpdateLanguage");
    // The settings and the language are copied into the closure, so the check reads the values
    // taken at this firing.
    auto check = [check = hooks_.check, sets, language] { return check(sets, language); };
    QPointer<UpdateWindow> self = this;
    // self guards against the window being destroyed while the check ran. Whatever the result, the
    // next check is scheduled kCheckEveryMs later.
    auto done = [self](std::optional<Announcement> a) {
        if (!self)
            return;
        self->checking_ = false;
        if (a)
            self->Show(*a);
        self->timer1_.start(kCheckEveryMs);
    };
    checking_ = true;
    if (!hooks_.runOffUi) {
        // Without runOffUi the check runs inline and blocks the UI thread until it returns.
        done(check());
    } else if (!hooks_.runOffUi(check, done)) {
        // When runOffUi refuses, done will never come, so the flag and the timer are reset here;
        // otherwise checking_ would stay true and every later firing would return at once.
        checking_ = false;
        timer1_.start(kCheckEveryMs);
    }
}

void UpdateWindow::Show(const Announcement& a) {
    // Each field is cut to 80 characters of its string before display, on top of the label's
    // 360-pixel width cap.
    findChild<QLabel*>(QStringLiteral("VVersion"))->setText(ToQString(a.version.substr(0, 80)));
    findChild<QLabel*>(QStringLiteral("VBuild"))->setText(ToQString(a.build.substr(0, 80)));
    findChild<QLabel*>(QStringLiteral("VDate"))->setText(ToQString(a.date.substr(0, 80)));
    QStringList notes;
    for (const std::string& n : a.notes) notes << ToQString(n);
    findChild<QPlainTextEdit*>(QStringLiteral("Memo1"))->setPlainText(notes.join(QLatin1Char('\n')));
    show();
    raise();
}

void UpdateWindow::BLaterClick() {
    // Without a clock hook LastCheckUpdate becomes 0, which UpdateCheckDue treats as long past.
    const double now = hooks_.now ? hooks_.now() : 0;
    if (hooks_.settings.change)
        hooks_.settings.change([now](Settings& s) { s.LastCheckUpdate = now; });
    hide();
}

void UpdateWindow::BNowClick() {
    // Download Now first does everything Later does, recording the time and hiding the window, and
    // then opens the CA "soft" address if one is set.
    BLaterClick();
    const QString soft = ToQString(LabelText("CA", "soft"));
    if (!soft.isEmpty() && hooks_.openUrl)
        hooks_.openUrl(soft);
}

void UpdateWindow::LVisitsiteClick() {
    const QString site = ToQString(LabelText("CA", "site"));
    if (!site.isEmpty() && hooks_.openUrl)
        hooks_.openUrl(site + QStringLiteral("?fromobx"));
}

}  // namespace obx
