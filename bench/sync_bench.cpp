// sync_bench CACHE_DIR: the sync round trip and how exactly the slave lands.
//
// The master side runs here: a real player window of the master with its
// hidden sender, a 1080p H.264 file open. The slave is a second process (this
// program again, run with --slave): a real slave player window with its
// receiver, the same file open, listening on the real endpoint. They speak
// over the real Unix socket, exactly as ZentaraMaster and ZentaraSlave do;
// the child only adds one line on its standard output per handled message
// (its position and the time it was read), which is how the position error
// is measured from here. The file dialog and the two boxes of "Apri Video"
// are answered by the program itself (no user is there to click).
//
// Prints:
//   - the round trip, click to the master's send returning after the slave's
//     seek: median and 95th percentile over 100 syncs with both paused;
//   - the round trip with both playing, and on the first sync of a freshly
//     opened slave graph, and their ratio (goal <= 1.20: the slave answers
//     once it is on time, the first time as soon as the others);
//   - the position error, slave against master, right after each sync with
//     both paused (goal 0 frames) and with both playing (goal <= 1 frame),
//     and once more a second later while both play on;
//   - the same error right after the first sync of a freshly opened slave
//     graph, both playing (20 fresh opens; goal p95 <= 1 frame);
//   - on a long-GOP 1080p H.264 file (a key frame every 250 frames), the
//     paused round trip beside the same accurate seek by a bare playbin in
//     this process, interleaved, and their ratio (goal <= 1.10: the sync
//     costs no more than the seek it makes).
// It prints figures with their goals; it does not pass or fail.
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <unistd.h>
#include <vector>

#include <QUrl>
#include <gst/gst.h>

#include "Goal.h"
#include "media/TFilterGraph.h"
#include "player/Application.h"
#include "player/ErrorDisplay.h"
#include "player/TForm1.h"
#include "player/TFormPlaySnap.h"
#include "player/UserDialogs.h"
#include "sync/SyncClient.h"
#include "sync/SyncEndpoint.h"
#include "sync/TReceiverMainForm.h"
#include "sync/TSenderMainForm.h"

using namespace zentara;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRoundTrips = 100;
constexpr int kPlayingSyncs = 20;
constexpr int kFps = 30;
constexpr int kFrames = 300;
constexpr double kFrame = 10'000'000.0 / kFps; // one frame in Positions

// Answers "Apri Video" for the program: the file, OK, and the play question.
class BenchDialogs final : public UserDialogs {
public:
    QString file;
    bool play = false;
    void showMessage(const QString &) override {}
    bool confirm(const QString &) override { return play; }
    void showError(const QString &text, const QString &) override
    {
        std::fprintf(stderr, "sync_bench: error box: %s\n", qPrintable(text));
    }
    QString getOpenFileName(QWidget *) override { return file; }
};

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A seek of the master before a sync; one that fails says so, since the
// figure after it would measure nothing.
void seekOrSay(TFormPlaySnap &p, Position target)
{
    if (!succeeded(p.FilterGraph->mediaSeeking().SetPositions(target, AM_SEEKING_AbsolutePositioning, 0,
                                                               AM_SEEKING_NoPositioning)))
        qWarning("the seek to %lld failed: this figure measures nothing", static_cast<long long>(target));
}

std::optional<Position> positionOf(const TFormPlaySnap &p)
{
    std::optional<Position> pos;
    runHandler([&] { pos = p.FilterGraph->mediaSeeking().GetCurrentPosition(); });
    return pos;
}

struct PlayerSet {
    explicit PlayerSet(ProgramKind kind) : player(kind), mirror(&player) { player.setMirror(&mirror); }
    TFormPlaySnap player;
    TForm1 mirror;
};

bool openIn(TFormPlaySnap &player, BenchDialogs &dialogs, const QString &file)
{
    dialogs.file = file;
    dialogs.play = false;
    runHandler([&] { player.OpenPlayClick(&player); });
    return player.FilterGraph->hasFileRendered();
}

// --- The slave process --------------------------------------------------------

int runSlave(QCoreApplication &app, const QString &file)
{
    BenchDialogs dialogs;
    UserDialogs::install(&dialogs);
    PlayerSet w(ProgramKind::Slave);
    TReceiverMainForm receiver(&w.player);
    w.player.show();
    if (!receiver.isListening() || !openIn(w.player, dialogs, file)) {
        std::printf("failed\n");
        return 1;
    }
    QObject::connect(&receiver, &TReceiverMainForm::messageHandled, [&](std::int32_t result) {
        const std::optional<Position> pos = positionOf(w.player);
        std::printf("handled %d %lld %lld\n", result, static_cast<long long>(pos.value_or(-1)),
                    static_cast<long long>(nowNs()));
        std::fflush(stdout);
    });
    // Commands from the master side on standard input: play, pause.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[1024] = {};
        const ssize_t n = ::read(STDIN_FILENO, line, sizeof line - 1);
        if (n <= 0) {
            app.quit();
            return;
        }
        if (qstrncmp(line, "open ", 5) == 0) {
            // "open PLAY PATH": Apri Video again, playing or not.
            const QByteArray args = QByteArray(line + 5).trimmed();
            dialogs.file = QString::fromLocal8Bit(args.mid(2));
            dialogs.play = args.startsWith('1');
            runHandler([&] { w.player.OpenPlayClick(&w.player); });
        } else if (qstrncmp(line, "play", 4) == 0)
            runHandler([&] { w.player.Play1Click(nullptr); });
        else if (qstrncmp(line, "pause", 5) == 0)
            runHandler([&] { w.player.Pausa1Click(nullptr); });
        std::printf("ok\n");
        std::fflush(stdout);
    });
    runHandler([&] { w.player.Pausa1Click(nullptr); });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

// --- The master side ----------------------------------------------------------

struct SlaveReport {
    int result = 0;
    Position pos = -1;
    qint64 atNs = 0;
};

class SlaveProcess {
public:
    bool start(const QString &self, const QString &file)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(self, {QStringLiteral("--slave"), file});
        return m_process.waitForStarted(10000) && readLine(60000) == "ready";
    }
    ~SlaveProcess()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    QByteArray readLine(int timeoutMs = 20000)
    {
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(timeoutMs))
                return {};
        return m_process.readLine().trimmed();
    }
    bool command(const QByteArray &what)
    {
        m_process.write(what + '\n');
        m_process.waitForBytesWritten(5000);
        return readLine() == "ok";
    }
    std::optional<SlaveReport> report()
    {
        const QList<QByteArray> f = readLine().split(' ');
        if (f.size() != 4 || f[0] != "handled")
            return std::nullopt;
        return SlaveReport{f[1].toInt(), f[2].toLongLong(), f[3].toLongLong()};
    }

private:
    QProcess m_process;
};

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(std::ceil(p * v.size())) - 1);
    return v[i];
}

// How a position error is held to its goal: every sync on the frame, every
// sync within a frame, 95 % of them within a frame; or no goal.
enum class FrameGoal { None, Exact, WithinOne, P95WithinOne };

void printFrameErrors(const char *what, const std::vector<double> &frames, FrameGoal check, const char *goal)
{
    if (frames.empty()) {
        std::printf("  %-44s no measurement%s%s\n", what, check == FrameGoal::None ? "" : "  ",
                    check == FrameGoal::None ? "" : goalMark(false));
        return;
    }
    std::vector<double> absolute;
    for (double f : frames)
        absolute.push_back(std::fabs(f));
    const double worst = *std::max_element(absolute.begin(), absolute.end());
    // Positions are read to the 100 ns: "on the frame" leaves a hundredth of one.
    const bool met = check == FrameGoal::Exact       ? worst < 0.01
                     : check == FrameGoal::WithinOne ? worst <= 1.0
                                                     : percentile(absolute, 0.95) <= 1.0;
    std::printf("  %-50s median %6.2f, p95 %6.2f, worst %6.2f frame(s) over %zu, signed median %+6.2f (slave - "
                "master)   (goal: %s)%s%s\n",
                what, percentile(absolute, 0.5), percentile(absolute, 0.95), worst, frames.size(),
                percentile(frames, 0.5), goal, check == FrameGoal::None ? "" : "  ",
                check == FrameGoal::None ? "" : goalMark(met));
}

bool makeInput(const QString &path, int keyInterval = 30)
{
    if (QFileInfo(path).size() > 0)
        return true;
    std::printf("making %s ...\n", qPrintable(path));
    std::fflush(stdout);
    const QString pipeline =
        QStringLiteral("-q videotestsrc num-buffers=%1 pattern=smpte ! "
                       "video/x-raw,width=1920,height=1080,framerate=%2/1 ! timeoverlay font-desc=\"Sans 60\" ! "
                       "x264enc bframes=2 key-int-max=%4 speed-preset=veryfast ! h264parse ! mp4mux ! "
                       "filesink location=\"%3\"")
            .arg(kFrames)
            .arg(kFps)
            .arg(path + QStringLiteral(".part"))
            .arg(keyInterval);
    QProcess p;
    p.start(QStringLiteral("gst-launch-1.0"), QProcess::splitCommand(pipeline));
    if (!p.waitForFinished(600'000) || p.exitCode() != 0)
        return false;
    return QFile::rename(path + QStringLiteral(".part"), path);
}

// A bare playbin showing in a window of its own and feeding an appsink, as
// the graph does: the peer of the sync's seek.
struct BarePlaybin {
    GstElement *playbin = nullptr;
    explicit BarePlaybin(const QString &path)
    {
        playbin = gst_element_factory_make("playbin", nullptr);
        GstElement *sink = gst_parse_bin_from_description(
            "tee name=t ! queue ! videoconvert ! ximagesink t. ! queue ! videoconvert ! video/x-raw,format=BGR ! "
            "appsink sync=true max-buffers=1 drop=true",
            TRUE, nullptr);
        const QByteArray uri = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded();
        g_object_set(playbin, "uri", uri.constData(), "video-sink", sink, "audio-sink",
                     gst_element_factory_make("fakesink", nullptr), nullptr);
        gst_element_set_state(playbin, GST_STATE_PAUSED);
        gst_element_get_state(playbin, nullptr, nullptr, 30 * GST_SECOND);
    }
    ~BarePlaybin()
    {
        gst_element_set_state(playbin, GST_STATE_NULL);
        gst_object_unref(playbin);
    }
    double seekMs(Position target)
    {
        const auto t0 = Clock::now();
        gst_element_seek_simple(playbin, GST_FORMAT_TIME,
                                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), target * 100);
        gst_element_get_state(playbin, nullptr, nullptr, 10 * GST_SECOND);
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
};

int runMaster(const QString &file, const QString &longGop)
{
    BenchDialogs dialogs;
    UserDialogs::install(&dialogs);

    SlaveProcess slave;
    if (!slave.start(QCoreApplication::applicationFilePath(), file)) {
        std::printf("  the slave process did not start\n");
        return 1;
    }
    PlayerSet w(ProgramKind::Master);
    TSenderMainForm sender(&w.player);
    w.player.setSyncSender([&](QObject *from) { sender.SendDataButtonClick(from); });
    w.player.show();
    if (!openIn(w.player, dialogs, file)) {
        std::printf("  the master could not open %s\n", qPrintable(file));
        return 1;
    }
    runHandler([&] { w.player.Pausa1Click(nullptr); });
    pause(500);

    // Both paused: the master is put on a different frame before each sync.
    std::vector<double> roundTripMs;
    std::vector<double> pausedErrors;
    for (int i = 0; i < kRoundTrips; ++i) {
        const Position target = static_cast<Position>(std::llround(((i * 37) % (kFrames - 30) + 10) * kFrame));
        runHandler([&] { seekOrSay(w.player, target); });
        const auto t0 = Clock::now();
        w.player.btnsync->click();
        const auto t1 = Clock::now();
        roundTripMs.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        const std::optional<SlaveReport> r = slave.report();
        if (!r || r->result == 0 || r->pos < 0) {
            std::printf("  sync %d: the slave did not apply it\n", i);
            continue;
        }
        pausedErrors.push_back((r->pos - w.player.FSavedPos) / kFrame);
        QCoreApplication::processEvents();
    }

    // Both playing.
    std::vector<double> landingErrors; // where the slave landed against the position sent
    std::vector<double> playingErrors;
    std::vector<double> laterErrors;
    std::vector<double> playingRoundTripMs;
    std::vector<double> firstRoundTripMs;
    slave.command("play");
    runHandler([&] { w.player.Play1Click(nullptr); });
    // The slave's position extrapolated to when the master's was read: the
    // two clocks are one (CLOCK_MONOTONIC), both play at rate 1.
    auto compare = [&](std::vector<double> &into) {
        const std::optional<Position> master = positionOf(w.player);
        const qint64 masterAt = nowNs();
        sendSyncMessage(1, 3, QByteArray()); // kind 3: logged, nothing applied
        const std::optional<SlaveReport> r = slave.report();
        if (!master || !r || r->pos < 0)
            return;
        const double masterAtSlaveTime = *master + (r->atNs - masterAt) / 100.0;
        into.push_back((r->pos - masterAtSlaveTime) / kFrame);
    };
    for (int i = 0; i < kPlayingSyncs; ++i) {
        runHandler([&] {
            const Position target = static_cast<Position>(std::llround((i % 4) * 40 * kFrame));
            seekOrSay(w.player, target);
        });
        pause(400);
        const auto t0 = Clock::now();
        w.player.btnsync->click();
        playingRoundTripMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        const std::optional<SlaveReport> landed = slave.report();
        if (!landed || landed->result == 0 || landed->pos < 0)
            continue;
        landingErrors.push_back((landed->pos - w.player.FSavedPos) / kFrame);
        compare(playingErrors);
        pause(1000);
        compare(laterErrors);
    }
    slave.command("pause");

    // The first sync of a freshly opened slave graph, both playing.
    std::vector<double> firstErrors;
    for (int i = 0; i < kPlayingSyncs; ++i) {
        if (!slave.command("open 1 " + file.toLocal8Bit()))
            continue;
        runHandler([&] {
            const Position target = static_cast<Position>(std::llround(((i * 53) % 200 + 20) * kFrame));
            seekOrSay(w.player, target);
        });
        pause(400);
        const auto t0 = Clock::now();
        w.player.btnsync->click();
        firstRoundTripMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        const std::optional<SlaveReport> landed = slave.report();
        if (!landed || landed->result == 0 || landed->pos < 0)
            continue;
        compare(firstErrors);
    }
    slave.command("pause");
    runHandler([&] { w.player.Pausa1Click(nullptr); });

    // Long GOP: the paused round trip beside a bare playbin's accurate seek.
    std::vector<double> gopRoundTrips;
    std::vector<double> gopBare;
    if (!longGop.isEmpty() && slave.command("open 0 " + longGop.toLocal8Bit()) && openIn(w.player, dialogs, longGop)) {
        runHandler([&] { w.player.Pausa1Click(nullptr); });
        BarePlaybin bare(longGop);
        for (int i = 0; i < kPlayingSyncs; ++i) {
            // Spread over the GOP: up to 240 frames past its key frame.
            const Position target = static_cast<Position>(std::llround(((i * 97) % 240 + 5) * kFrame));
            runHandler([&] { seekOrSay(w.player, target); });
            const auto t0 = Clock::now();
            w.player.btnsync->click();
            gopRoundTrips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            const std::optional<SlaveReport> r = slave.report();
            if (!r || r->result == 0)
                std::printf("  long-GOP sync %d: the slave did not apply it\n", i);
            bare.seekMs(0); // from elsewhere, as the slave was
            gopBare.push_back(bare.seekMs(target));
            QCoreApplication::processEvents();
        }
    }

    std::printf("  round trip, click to send returned       median %7.1f ms, p95 %7.1f ms over %zu syncs (paused)\n",
                percentile(roundTripMs, 0.5), percentile(roundTripMs, 0.95), roundTripMs.size());
    printFrameErrors("position error after a sync, both paused", pausedErrors, FrameGoal::Exact, "0 frames");
    // While playing the slave answers once it is on the master's timeline:
    // what its seek costs, the first sync of a fresh graph too.
    const double playingMs = percentile(playingRoundTripMs, 0.5);
    const double firstMs = percentile(firstRoundTripMs, 0.5);
    std::printf("  round trip, both playing                 median %7.1f ms, p95 %7.1f ms over %zu syncs; "
                "first sync of a fresh slave graph median %7.1f ms, p95 %7.1f ms over %zu; ratio of the medians "
                "%.2f (goal <= 1.20: the first sync costs what a sync costs)  %s\n",
                playingMs, percentile(playingRoundTripMs, 0.95), playingRoundTripMs.size(), firstMs,
                percentile(firstRoundTripMs, 0.95), firstRoundTripMs.size(), playingMs > 0 ? firstMs / playingMs : 0.0,
                goalMark(playingMs > 0 && firstMs / playingMs <= 1.20));
    printFrameErrors("slave's landing vs the position sent, both playing", landingErrors, FrameGoal::None,
                     "none: it lands where the master is by then, past the sent position by the round trip");
    printFrameErrors("position error after a sync, both playing", playingErrors, FrameGoal::WithinOne, "<= 1 frame");
    printFrameErrors("position error 1 s after a sync, both playing", laterErrors, FrameGoal::WithinOne, "<= 1 frame");
    printFrameErrors("after the first sync of a fresh slave graph, playing", firstErrors, FrameGoal::P95WithinOne,
                     "p95 <= 1 frame");
    if (!gopRoundTrips.empty()) {
        const double ours = percentile(gopRoundTrips, 0.5);
        const double bare = percentile(gopBare, 0.5);
        std::printf("  long GOP (250): round trip median %7.1f ms, bare playbin seek median %7.1f ms, ratio %.2f "
                    "over %zu   (goal: <= 1.10)  %s\n",
                    ours, bare, bare > 0 ? ours / bare : 0.0, gopRoundTrips.size(),
                    goalMark(bare > 0 && ours / bare <= 1.10));
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const bool slave = argc >= 3 && qstrcmp(argv[1], "--slave") == 0;
    const QString argument = argc >= 2 ? QString::fromLocal8Bit(argv[slave ? 2 : 1]) : QString();
    ZentaraApplication app(argc, argv);
    if (slave)
        return runSlave(app, argument);
    if (argument.isEmpty()) {
        std::fprintf(stderr, "usage: sync_bench CACHE_DIR\n");
        return 2;
    }
    const QDir cache(argument);
    QDir().mkpath(cache.path());
    const QString file = cache.filePath(QStringLiteral("h264_1080p.mp4"));
    std::printf("sync_bench: master in this process, slave in a child process, real socket; %s\n",
                qPrintable(QFileInfo(file).fileName()));
    if (!makeInput(file)) {
        std::printf("  could not make %s\n", qPrintable(file));
        return 1;
    }
    const QString longGop = cache.filePath(QStringLiteral("h264_1080p_gop250.mp4"));
    return runMaster(file, makeInput(longGop, 250) ? longGop : QString());
}
