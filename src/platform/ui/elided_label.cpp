/*
 * Draws a label's text on one line, cut with a trailing "..." to the width available, while text()
 * keeps the full text. Shown recomputes the cut from the current width on every paint. Elided
 * compares that result with the one-line text, and event uses it to suppress the tooltip when
 * nothing was cut. The size hints cap the preferred width.
 */
#include "platform/ui/elided_label.h"

#include <algorithm>

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

#include "platform/qt/text_boundary.h"

namespace obx {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // The Ignored horizontal policy lets layouts shrink the label below its hint, which is where
    // the cutting starts.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::SetText(const QString& text) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setToolTip(PlainToolTip(text));
}

QString ElidedLabel::OneLine() const {
    QString line = text();
    // Header values are one line; a stray line break or TAB must not make another.
    for (QChar& c : line) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t'))
            c = QLatin1Char(' ');
    }
    return line;
}

int ElidedLabel::Room() const {
    // This is the width left for text after the margin and indent on both sides. A negative indent
    // counts as zero, and the result never drops below 0.
    return std::max(0, contentsRect().width() - 2 * margin() - 2 * std::max(0, indent()));
}

QString ElidedLabel::Shown() const {
    return fontMetrics().elidedText(OneLine(), Qt::ElideRight, Room());
}

QSize ElidedLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    const int extra = m.left() + m.right() + 2 * margin();
    // The preferred width is the text's real width up to kWidestHint. A 900-pixel header asks for
    // 400 plus margins.
    const int width = std::min(fontMetrics().horizontalAdvance(OneLine()), kWidestHint);
    return {width + extra, fontMetrics().height() + m.top() + m.bottom() + 2 * margin()};
}

QSize ElidedLabel::minimumSizeHint() const {
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(QStringLiteral("...")) + m.left() + m.right() +
                2 * margin(),
            fontMetrics().height() + m.top() + m.bottom() + 2 * margin()};
}

bool ElidedLabel::event(QEvent* event) {
    // The whole text only where the label had to cut it.
    if (event->type() == QEvent::ToolTip && !Elided()) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QRect r = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    style()->drawItemText(&painter, r, QStyle::visualAlignment(layoutDirection(), alignment()),
                          palette(), isEnabled(), Shown(), foregroundRole());
}

}  // namespace obx
