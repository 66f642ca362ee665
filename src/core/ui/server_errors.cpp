/*
 * Builds and drives the server-error window: a picture strip beside a list whose TAB-separated
 * lines a delegate draws at tab stops computed from the list's font, plus a "don't show" box and a
 * Close button. AddLine feeds the list, which is capped at kMostLines by dropping the oldest
 * lines. The 150 ms timer shows the window once lines wait and NoErrors is off, then stops itself.
 * Closing empties the list and restarts the timer, so the next line brings the window back. Hiding
 * saves the geometry under "SE" and restores the application title that showing replaced.
 */
#include "core/ui/server_errors.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTextOption>
#include <QVBoxLayout>

#include "platform/ui/app_title.h"
#include "platform/ui/form_state.h"
#include "platform/ui/pictures.h"
#include "platform/ui/window_placement.h"

namespace obx {
namespace {

constexpr const char* kFormName = "SE";

// Draws a line's TAB-separated fields at the list's tab stops.
class TabStopDelegate final : public QStyledItemDelegate {
public:
    TabStopDelegate(const ServerErrorsWindow* window, QObject* parent)
        : QStyledItemDelegate(parent), window_(window) {}

    // The style draws the background, selection and focus with the text cleared; the text is then
    // drawn here so that TAB characters land on the window's stops. The pen follows the selection
    // state.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QString text = opt.text;
        opt.text.clear();
        opt.widget->style()->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        QTextOption to;
        to.setWrapMode(QTextOption::NoWrap);
        to.setTabArray(window_->TabStopPixels());
        painter->save();
        painter->setPen(opt.palette.color(
            opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(QRectF(opt.rect.adjusted(2, 0, -2, 0)), text, to);
        painter->restore();
    }

private:
    const ServerErrorsWindow* window_;
};

}  // namespace

ServerErrorsWindow::ServerErrorsWindow(SettingsAccess settings)
    : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint), settings_(std::move(settings)) {
    setObjectName(QStringLiteral("SE"));
    setWindowTitle(QStringLiteral("Ombrix - Server Errors"));
    setMinimumSize(430, 180);

    auto* strip = new QLabel(this);
    strip->setObjectName(QStringLiteral("Strip"));
    QPixmap picture(ResourcePath(QStringLiteral("res/about.gif")));
    strip->setFixedWidth(64);
    strip->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    strip->setStyleSheet(QStringLiteral("background:#1c4ea0;"));
    if (!picture.isNull())
        strip->setPixmap(picture.scaledToWidth(60, Qt::SmoothTransformation));

    errs_ = new QListWidget(this);
    errs_->setObjectName(QStringLiteral("ERRS"));
    errs_->setItemDelegate(new TabStopDelegate(this, errs_));
    // Fields sit at their tab stops; a long reply is cut, as in a plain list box.
    errs_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    errs_->setTextElideMode(Qt::ElideNone);
    // One line each: the list need not measure a thousand of them.
    errs_->setUniformItemSizes(true);

    dontShow_ = new QCheckBox(QStringLiteral("Don't show again this dialog"), this);
    dontShow_->setObjectName(QStringLiteral("CDontShowErrors"));
    connect(dontShow_, &QCheckBox::clicked, this, &ServerErrorsWindow::CDontShowErrorsClick);
    close_ = new QPushButton(QStringLiteral("Close"), this);
    close_->setObjectName(QStringLiteral("BClose"));
    connect(close_, &QPushButton::clicked, this, &QWidget::close);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(dontShow_);
    bottom->addStretch();
    bottom->addWidget(close_);
    auto* right = new QVBoxLayout;
    right->addWidget(errs_, 1);
    right->addLayout(bottom);
    auto* all = new QHBoxLayout(this);
    all->setContentsMargins(0, 0, 8, 8);
    all->addWidget(strip);
    all->addLayout(right, 1);

    if (const auto kept = LoadFormState(kFormName)) {
        setGeometry(*kept);
        KeepWithinScreen(*this);  // the hive is a file: a place kept there may be anything
    } else {
        resize(560, 220);
        CentreOnScreen(*this);
    }

    // The timer starts in the constructor, so lines added before anything opens the window show it
    // within 150 ms.
    timer1_.setInterval(150);
    connect(&timer1_, &QTimer::timeout, this, &ServerErrorsWindow::Timer1Timer);
    timer1_.start();
}

QList<qreal> ServerErrorsWindow::TabStopPixels() const {
    // A dialog unit is a quarter of the average character width. With an average width of 8 px the
    // unit is 2 px, so the stops 10, 30, 50 and 75 become 20, 60, 100 and 150 px.
    const qreal unit = errs_->fontMetrics().averageCharWidth() / 4.0;
    QList<qreal> stops;
    for (int du : kTabStops) stops.append(du * unit);
    // Past the last stop the fields keep the last stops' spacing.
    for (int i = 1; i <= 12; ++i) stops.append((kTabStops[3] + 25 * i) * unit);
    // Twelve more stops follow at 100, 125, … 375 dialog units (75 plus 25 each), sixteen in all.
    return stops;
}

void ServerErrorsWindow::AddLine(const QString& line) {
    while (errs_->count() >= kMostLines) delete errs_->takeItem(0);
    errs_->addItem(line);
    // The list scrolls only while the window is shown; showEvent scrolls to the newest line when
    // the window appears.
    if (isVisible())
        errs_->scrollToBottom();
}

QStringList ServerErrorsWindow::Lines() const {
    QStringList lines;
    for (int i = 0; i < errs_->count(); ++i) lines.append(errs_->item(i)->text());
    return lines;
}

void ServerErrorsWindow::Timer1Timer() {
    // Stopping the timer keeps later ticks from raising the window again while it is open. The box
    // is unchecked each time the window pops up.
    if (errs_->count() > 0 && !settings_.get().NoErrors) {
        timer1_.stop();
        dontShow_->setChecked(false);
        show();
        raise();
        activateWindow();
    }
}

void ServerErrorsWindow::CDontShowErrorsClick() {
    const bool on = dontShow_->isChecked();
    // The choice is saved at once, and later ticks read it through settings_. While NoErrors is
    // on, the timer keeps ticking but never shows the window.
    settings_.change([on](Settings& s) { s.NoErrors = on; });
    settings_.save();
}

void ServerErrorsWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    errs_->scrollToBottom();
    AppTitle::Set(QStringLiteral("OBX ERROR"));
}

void ServerErrorsWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // The geometry is saved on every hide, closing included.
    SaveFormState(kFormName, geometry());
    AppTitle::Restore();
}

void ServerErrorsWindow::closeEvent(QCloseEvent* event) {
    // With the list empty, the restarted timer waits for new lines before showing the window
    // again.
    errs_->clear();
    timer1_.start();
    event->accept();
}

}  // namespace obx
