#pragma once
#include <QWidget>
#include <atomic>
#include <memory>
#include <optional>

#include "media/Bitmap.h"
#include "media/Stretch.h"

class QMenu;

namespace zentara {

// The mirror's picture control: paints its bitmap stretched over the whole
// client area (aspect ratio not kept); paints nothing before the first frame.
class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget *parent = nullptr);
    ~TImage() override;

    // The drawing surface: on an empty picture this first gives it a blank
    // white bitmap the size of the control. Safe from the streaming thread.
    TBitmap *Canvas();
    // The picture as a bitmap.
    TBitmap *Bitmap() { return &m_bitmap; }

    void setPopupMenu(QMenu *menu) { m_popupMenu = menu; }
    QMenu *popupMenu() const { return m_popupMenu; }

    // Paints done so far (UI thread).
    quint64 paintCount() const { return m_paints; }

    QPaintEngine *paintEngine() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void requestRepaint(); // any thread; never waits
    // Under the bitmap's lock, on the thread that changed the picture: puts
    // the stretch that came with it on the window over m_screen. False when
    // there is none of the window's size or no m_screen: then the UI thread
    // paints it.
    bool presentHere();
    void presentPicture(const TBitmap::Snapshot &picture); // UI thread: paintEvent through m_presenter
    // The picture's rows stretched over the window at `out`: the whole frame,
    // or the tile they are (m_tile). UI thread, from paintEvent.
    void stretchRows(const TBitmap::Snapshot &picture, uchar *out, qsizetype outStride);
    Q_INVOKABLE void repaintRequested(); // UI thread: the queued half of requestRepaint

    TBitmap m_bitmap;                          // image guarded by its own lock
    std::atomic<bool> m_repaintPending{false}; // any thread
    std::atomic<int> m_width{0}, m_height{0};  // written by the UI thread, read by any
    QMenu *m_popupMenu = nullptr;              // UI thread
    QImage m_stretched;                        // UI thread: the last paint's stretched picture
    std::optional<BgrStretch> m_stretch;       // UI thread: the last paint's stretch of the picture
    std::shared_ptr<const TileStretch> m_tile; // UI thread: the tile the last paint's picture was made for, or null
    // UI thread: on X, the pictures go to the screen from shared memory
    // (the grabber's stretches where they were made); null: painted by Qt.
    std::unique_ptr<class ShmPresenter> m_presenter;
    // Guarded by the bitmap's lock (made and dropped by the UI thread under
    // it): the same window over an X connection of its own, through which
    // the frames' supplier puts each stretch on the screen itself. The
    // mirror then never waits for the UI thread: a synchronous send, a seek
    // or a modal box there costs it no frame.
    std::unique_ptr<class ShmPresenter> m_screen;
    bool m_presenterTried = false;             // UI thread
    quint64 m_paints = 0;                      // UI thread
};

} // namespace zentara
