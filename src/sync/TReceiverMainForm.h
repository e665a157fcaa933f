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
//
// The log is bounded: it keeps its last lines only, and one message adds at
// most a bounded piece of text, cut before any work that grows with the
// payload. Its line count is a number of its own that goes on counting every
// line appended, so the answers go on 5, 10, 15, ... however long the slave
// runs (up to the largest int32, where it stays).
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

    // What the log keeps: its last kLogKeptLines lines, at most
    // kLogKeptChars characters of them.
    static constexpr qsizetype kLogKeptLines = 4096;
    static constexpr qsizetype kLogKeptChars = 1024 * 1024;
    // What a string message's text adds at most: its first kTextMaxBytes
    // bytes, of them its first kTextMaxLines lines. The label shows the
    // same cut text.
    static constexpr qsizetype kTextMaxBytes = 16 * 1024;
    static constexpr int kTextMaxLines = 100;

    // The lines the log keeps, one entry per line of cdMemo: its last ones.
    const QStringList &logLines() const { return m_log; }
    // Every line appended since creation, kept or not.
    qint64 logLineCount() const { return m_lineCount; }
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
    void trimLog();

    TFormPlaySnap *m_player; // set once; lives longer than this window
    SyncServer *m_server;    // GUI thread
    QStringList m_log;       // GUI thread: the last lines, as cdMemo holds them
    qsizetype m_logChars = 0; // GUI thread: characters in m_log
    qint64 m_lineCount = 0;  // GUI thread: lines appended since creation
    QImage m_picture;        // GUI thread
};

} // namespace zentara
