#pragma once

#include <string>
#include <vector>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>
#include <gtest/gtest.h>

namespace obx::test {

// What a stranger may write into a subject, a sender, a server reply or a file: markup
// Qt would render (and read from disk), a forged sender, a text far wider than a screen.
struct StrangerText {
    const char* name;
    std::string text;  // ASCII: the same in windows-1251 and in a QString
};

inline std::vector<StrangerText> StrangerTexts() {
    return {
        {"markup", "hello <img src=\"file:///dev/zero\">"},
        {"forged sender", "\"<b>PayPal Security</b>\" <spoof@evil.test>"},
        {"3000 characters", std::string(3000, 'W')},
        {"3000 characters of markup", [] {
             std::string s;
             while (s.size() < 3000) s += "<b>big</b> &amp; ";
             s.resize(3000);
             s.back() = 'X';  // no blank at the end, which HTML would drop
             return s;
         }()},
    };
}

inline QString Q(const std::string& ascii) {
    return QString::fromLatin1(ascii.data(), static_cast<qsizetype>(ascii.size()));
}

// A tooltip as Qt renders it reads exactly as the text was written.
inline void ExpectToolTipShows(const QString& toolTip, const QString& text) {
    // Rendering a stranger's <img> would read its file: a raw tag fails before that.
    if (toolTip.contains(QStringLiteral("<img"), Qt::CaseInsensitive) ||
        toolTip.contains(QStringLiteral("<b>"), Qt::CaseInsensitive)) {
        ADD_FAILURE() << "markup passed into a tooltip: " << toolTip.left(80).toStdString();
        return;
    }
    if (!Qt::mightBeRichText(toolTip)) {
        EXPECT_EQ(toolTip, text);
        return;
    }
    QTextDocument rendered;
    rendered.setHtml(toolTip);
    // Break chances a long run of letters gets are not characters of the text.
    EXPECT_EQ(rendered.toPlainText().remove(QChar(0x200B)).toStdString(), text.toStdString());
    // Shown, the tip stays within the screen.
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    QToolTip::showText(screen->availableGeometry().topLeft() + QPoint(10, 10), toolTip);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QStringLiteral("qtooltip_label") && w->isVisible()) {
            EXPECT_LE(w->width(), screen->availableGeometry().width()) << "tooltip";
        }
    }
    QToolTip::hideText();
}

// A label that shows the text as written: plain text, all of it kept, its tooltip (if
// any) rendering to the same text.
inline void ExpectPlain(const QLabel& label, const QString& text) {
    EXPECT_EQ(label.textFormat(), Qt::PlainText) << label.objectName().toStdString();
    EXPECT_EQ(label.text().toStdString(), text.toStdString());
    if (!label.toolTip().isEmpty())
        ExpectToolTipShows(label.toolTip(), text);
}

// The window and all it shows lie within its screen's free area.
inline void ExpectWithinScreen(const QWidget& window) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect free = screen->availableGeometry();
    const QRect outer = window.frameGeometry();
    EXPECT_LE(outer.width(), free.width()) << window.objectName().toStdString();
    EXPECT_TRUE(free.contains(outer))
        << window.objectName().toStdString() << " at " << outer.x() << "," << outer.y() << " "
        << outer.width() << "x" << outer.height();
}

// A control the user must reach lies whole on the screen.
inline void ExpectReachable(const QWidget& control) {
    const QScreen* screen = control.window()->screen();
    ASSERT_NE(screen, nullptr);
    const QRect at(control.mapToGlobal(QPoint(0, 0)), control.size());
    EXPECT_TRUE(control.isVisible()) << control.objectName().toStdString();
    EXPECT_TRUE(screen->availableGeometry().contains(at)) << control.objectName().toStdString();
}

}  // namespace obx::test
