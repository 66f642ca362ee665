#pragma once

#include <QLabel>

namespace obx {

// A one-line label for text from outside: plain text whatever it holds, cut with "..." to
// the room it has, the whole text in its tooltip. However long the text, it asks its
// window for no more width than kWidestHint, so it never widens a window.
class ElidedLabel final : public QLabel {
    Q_OBJECT
public:
    static constexpr int kWidestHint = 400;

    explicit ElidedLabel(QWidget* parent = nullptr);

    // The label's text and tooltip; text() stays the whole text.
    void SetText(const QString& text);
    // What the label paints: the text on one line, cut to the width it has now.
    QString Shown() const;
    bool Elided() const { return Shown() != OneLine(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString OneLine() const;
    int Room() const;
};

}  // namespace obx
