#pragma once
#include <QLabel>
#include <functional>

namespace zentara {

// A label whose width follows its text (the design's "width fitted to the
// text"): every setText resizes it to the text's width, keeping its position
// and height, then tells the owner so that the controls after it can make
// room. UI thread only.
class TLabel : public QLabel {
    Q_OBJECT
public:
    TLabel(const QString &text, QWidget *parent);

    // Hides QLabel::setText so that every writer of the caption fits it.
    void setText(const QString &text);

    void setOnResized(std::function<void()> handler) { m_onResized = std::move(handler); }

protected:
    void changeEvent(QEvent *event) override; // a new font or style fits again

private:
    void fitWidth();

    std::function<void()> m_onResized; // UI thread
};

} // namespace zentara
