#pragma once
#include <QObject>
#include <QTimer>

namespace zentara {

class TForm1;
class TFormPlaySnap;

// The mouse cursor of an unattended screen: hidden over every window of the
// program once the mouse has rested for kRestMs, shown again as soon as it
// moves, as video players do. UI thread.
class CursorHider : public QObject {
    Q_OBJECT
public:
    explicit CursorHider(QObject *parent = nullptr);
    ~CursorHider() override;
    static constexpr int kRestMs = 2000;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void hide();
    void show();
    QTimer m_rest;        // UI thread
    bool m_hidden = false; // UI thread
};

// --kiosk before the windows are shown: no box ever (the messages and errors
// go to the log; the program goes on), the cursor hidden at rest.
void prepareKiosk(QObject *owner);
// --kiosk once they are shown: the mirror full screen on its monitor, the
// player window minimised, out of the way.
void applyKiosk(TFormPlaySnap *player, TForm1 *mirror);

} // namespace zentara
