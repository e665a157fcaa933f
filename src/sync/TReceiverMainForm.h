#pragma once
#include <QByteArray>
#include <QImage>
#include <QStringList>
#include <QWidget>
#include <cstdint>

class QLabel;
class QPlainTextEdit;

namespace zentara {

class SyncServer;
class TFormPlaySnap;

// The slave's hidden sync receiver window (unit ReceiverMain). Its endpoint
// exists from construction on; each message is handled on the GUI thread,
// one at a time, and answered with the log's line count (0 when the handling
// failed, after the error box has been closed).
class TReceiverMainForm : public QWidget {
    Q_OBJECT
public:
    explicit TReceiverMainForm(TFormPlaySnap *player);
    ~TReceiverMainForm() override;

    // Controls.
    QPlainTextEdit *cdMemo;  // the log; never shown
    QLabel *receivedImage;   // the last picture received, top-left at full scale

    // Handlers.
    void FormCreate(QObject *sender);
    std::int32_t CopyDataMessage(std::int32_t wParam, std::uint32_t dwData, const QByteArray &payload);
    void ReceiveString(const QByteArray &payload);
    void ReceiveImage(const QByteArray &payload);
    void ReceiveRecord(const QByteArray &payload);

    // The log, one entry per line of cdMemo.
    const QStringList &logLines() const { return m_log; }
    int logLineCount() const { return static_cast<int>(m_log.size()); }
    // The picture of receivedImage (null when empty).
    const QImage &receivedPicture() const { return m_picture; }
    // Whether this receiver holds the endpoint.
    bool isListening() const;

    // A date as the log writes it: the user's short date format.
    static QString logDate(const QDate &date);

signals:
    // After each message, with its result, before the result goes back.
    void messageHandled(std::int32_t result);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildDesign();
    void appendLog(const QString &text);

    TFormPlaySnap *m_player; // set once; lives longer than this window
    SyncServer *m_server;    // GUI thread
    QStringList m_log;       // GUI thread
    QImage m_picture;        // GUI thread
};

} // namespace zentara
