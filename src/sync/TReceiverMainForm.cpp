#include "TReceiverMainForm.h"

#include <QDateTime>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <limits>

#include "SyncFormat.h"
#include "SyncImage.h"
#include "Log.h"
#include "SyncServer.h"
#include "media/Errors.h"
#include "player/ErrorDisplay.h"
#include "player/TFormPlaySnap.h"

namespace zentara {

TReceiverMainForm::TReceiverMainForm(TFormPlaySnap *player) : QWidget(nullptr), m_player(player)
{
    buildDesign();
    FormCreate(this);
    // The endpoint exists before the message loop runs.
    m_server = new SyncServer(
        [this](const SyncMessage &m) { return CopyDataMessage(m.wParam, m.dwData, m.payload); }, this);
    // Only what the handling reads is kept of a payload: a string's first
    // bytes, a record's 71, a whole picture, nothing of another kind.
    m_server->setKeepLimit([](const SyncHeader &header) -> std::uint32_t {
        switch (kindOf(header.dwData)) {
        case cdkString:
            return static_cast<std::uint32_t>(kTextMaxBytes);
        case cdkRecord:
            return static_cast<std::uint32_t>(kSyncRecordSize);
        case cdkImage:
            return kMaxSyncPayload;
        default:
            return 0;
        }
    });
    m_server->listen();
}

TReceiverMainForm::~TReceiverMainForm()
{
    delete m_server; // closes the endpoint before the log and the picture go
    m_server = nullptr;
}

void TReceiverMainForm::buildDesign()
{
    setObjectName(QStringLiteral("ReceiverMainForm"));
    setWindowTitle(QStringLiteral("ReceiverMainForm"));
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(11);
    setFont(f);
    move(233, 200);
    resize(392, 326);

    cdMemo = new QPlainTextEdit(this);
    cdMemo->setGeometry(0, 0, width(), 101); // aligned to the top
    cdMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    cdMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    cdMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    cdMemo->setPlainText(QStringLiteral("cdMemo"));

    receivedImage = new QLabel(this);
    receivedImage->setGeometry(16, 116, 189, 165);
    receivedImage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    receivedImage->setScaledContents(false);
}

void TReceiverMainForm::resizeEvent(QResizeEvent *)
{
    cdMemo->setGeometry(0, 0, width(), 101);
}

bool TReceiverMainForm::isListening() const
{
    return m_server && m_server->isListening();
}

QString TReceiverMainForm::logDate(const QDate &date)
{
    const QLocale locale = QLocale::system();
    QString format = locale.dateFormat(QLocale::ShortFormat);
    if (format.isEmpty())
        format = QStringLiteral("M/d/yy");
    return locale.toString(date, format);
}

namespace {

// The text of a string payload as far as the receiver takes it: the bytes
// before the first NUL, of them the first kTextMaxBytes, and of those the
// first kTextMaxLines lines. Only that much of the payload is ever looked at.
QString cutText(const QByteArray &payload)
{
    QByteArrayView text(payload.constData(), std::min(payload.size(), TReceiverMainForm::kTextMaxBytes));
    const qsizetype nul = text.indexOf('\0');
    if (nul >= 0)
        text = text.first(nul);
    qsizetype from = 0;
    for (int lines = 1;; ++lines) {
        const qsizetype lineBreak = text.indexOf(QByteArrayView("\r\n"), from);
        if (lineBreak < 0)
            break;
        if (lines == TReceiverMainForm::kTextMaxLines) {
            text = text.first(lineBreak);
            break;
        }
        from = lineBreak + 2;
    }
    return stringFromPayload(text.data(), static_cast<std::size_t>(text.size()));
}

} // namespace

void TReceiverMainForm::appendLog(const QString &text)
{
    // A CR LF pair starts a new line, as in a memo; a lone CR or LF is shown
    // as its control picture so that the memo's lines stay the log's lines.
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    for (QString line : lines) {
        line.replace(QLatin1Char('\r'), QChar(0x240D)).replace(QLatin1Char('\n'), QChar(0x240A));
        m_logChars += line.size();
        m_log << line;
        cdMemo->appendPlainText(line);
        ++m_lineCount;
    }
    trimLog();
}

void TReceiverMainForm::trimLog()
{
    qsizetype drop = 0;
    while (m_log.size() - drop > kLogKeptLines || (m_logChars > kLogKeptChars && m_log.size() - drop > 1)) {
        m_logChars -= m_log.at(drop).size();
        ++drop;
    }
    if (drop == 0)
        return;
    m_log.remove(0, drop);
    // The memo's first `drop` blocks, with the line break after the last.
    QTextDocument *document = cdMemo->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::Start);
    const QTextBlock firstKept = document->findBlockByNumber(static_cast<int>(drop));
    cursor.setPosition(firstKept.isValid() ? firstKept.position() : document->characterCount() - 1,
                       QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void TReceiverMainForm::FormCreate(QObject *)
{
    cdMemo->clear();
    m_log.clear();
    m_logChars = 0;
    m_lineCount = 0;
}

std::int32_t TReceiverMainForm::CopyDataMessage(std::int32_t wParam, std::uint32_t dwData, const QByteArray &payload)
{
    // The error box of a failed handling is shown, and closed, before the
    // result goes back to the sender.
    const bool handled = runHandler([&] {
        const std::uint8_t kind = kindOf(dwData);
        appendLog(QStringLiteral("WM_CopyData from: %1").arg(wParam));
        switch (kind) {
        case cdkString:
            ReceiveString(payload);
            break;
        case cdkImage:
            ReceiveImage(payload);
            break;
        case cdkRecord:
            ReceiveRecord(payload);
            break;
        default:
            break;
        }
    });
    const std::int32_t result =
        handled ? static_cast<std::int32_t>(std::min<qint64>(m_lineCount, std::numeric_limits<std::int32_t>::max()))
                : 0;
    if (!handled)
        qCWarning(lcSync) << "message of kind" << kindOf(dwData) << "not applied (the error box said why); answering 0";
    emit messageHandled(result);
    return result;
}

void TReceiverMainForm::ReceiveString(const QByteArray &payload)
{
    const QString text = cutText(payload);
    m_player->Label1->setText(text);
    m_player->Button2Click(this); // seeks to the saved position, not to the text
    appendLog(QStringLiteral("Received string \"%1\" at %2").arg(text, logDate(QDate::currentDate())));
}

void TReceiverMainForm::ReceiveImage(const QByteArray &payload)
{
    const QImage picture = imageFromBmpPayload(payload); // raises; the last picture stays
    m_picture = picture;
    if (picture.isNull())
        receivedImage->clear();
    else
        receivedImage->setPixmap(QPixmap::fromImage(picture));
    appendLog(QStringLiteral("Received image at %1").arg(logDate(QDate::currentDate())));
}

void TReceiverMainForm::ReceiveRecord(const QByteArray &payload)
{
    const std::optional<TSyncRecord> record = parseRecord(payload);
    if (!record)
        throw Exception(QStringLiteral("Sync record too short: %1 of %2 bytes")
                            .arg(payload.size())
                            .arg(kSyncRecordSize));
    const SyncRecordFields fields = recordFields(*record);
    m_player->FSavedPos = fields.pos;
    m_player->Button2Click(this);

    const std::optional<QDate> sent = dateFromDateTimeValue(fields.d);
    appendLog(QStringLiteral("Received record at %1").arg(logDate(QDate::currentDate())));
    appendLog(QStringLiteral("sampleRecord.s = %1").arg(fields.s));
    appendLog(QStringLiteral("sampleRecord.i = %1").arg(fields.i));
    // A value that is no date of years 1 to 9999 is shown as the number itself.
    appendLog(QStringLiteral("sampleRecord.d = %1")
                  .arg(sent ? logDate(*sent) : QString::number(fields.d, 'g', 17)));
}

} // namespace zentara
