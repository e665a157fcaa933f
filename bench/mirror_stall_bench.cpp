// mirror_stall_bench CACHE_DIR: whether the master's mirror holds frames
// while its UI thread waits, measured from the screen.
//
// The master runs here: a real player window of the master with its mirror
// on monitor 1 and its hidden sender, the 1080p H.264 input (30 fps) open.
// The slave is sync_bench's slave process (a real slave player window with
// its receiver, the same file open), on the real socket. Both play. Another
// thread reads the mirror's rectangle from the X server over a connection of
// its own (one GetImage of the screen there at a time, as fast as the server
// answers) and notes each instant the picture changed.
//
// Prints the frames held on screen longer than 1.5 frame intervals (50 ms):
//   - around 20 clicks of "Sincronizza slave" while both play (from the click
//     to 0.4 s after it; the master's send waits for the slave's seek): goal 0;
//   - while an error box of the master is open (2 s): goal 0;
//   - for comparison, in as long a stretch of plain playing with neither.
// It prints figures with their goals; it does not pass or fail.
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "Goal.h"
#include "media/IMediaSeeking.h"
#include "media/TFilterGraph.h"
#include "player/Application.h"
#include "player/TForm1.h"
#include "player/TFormPlaySnap.h"
#include "player/UserDialogs.h"
#include "sync/TSenderMainForm.h"

using namespace zentara;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSyncs = 20;
constexpr auto kInterval = std::chrono::microseconds(33'333); // 30 fps
constexpr auto kHeld = kInterval * 3 / 2;

// Answers "Apri Video" for the program: the file, OK, and no to playing.
class BenchDialogs final : public UserDialogs {
public:
    QString file;
    void showMessage(const QString &) override {}
    bool confirm(const QString &) override { return false; }
    void showError(const QString &text, const QString &) override
    {
        std::fprintf(stderr, "mirror_stall_bench: error box: %s\n", qPrintable(text));
    }
    QString getOpenFileName(QWidget *) override { return file; }
};

void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The instants the picture in a rectangle of the screen changed.
class ScreenSampler {
public:
    explicit ScreenSampler(const QRect &area) : m_area(area), m_thread([this] { run(); }) {}
    ~ScreenSampler()
    {
        m_stop = true;
        m_thread.join();
    }
    std::vector<Clock::time_point> changes() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_changes;
    }

private:
    void run()
    {
        xcb_connection_t *c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return;
        }
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        std::vector<std::uint8_t> last;
        while (!m_stop) {
            xcb_get_image_reply_t *reply = xcb_get_image_reply(
                c,
                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, std::int16_t(m_area.x()), std::int16_t(m_area.y()),
                              std::uint16_t(m_area.width()), std::uint16_t(m_area.height()), ~0u),
                nullptr);
            if (!reply)
                break;
            const std::uint8_t *data = xcb_get_image_data(reply);
            std::vector<std::uint8_t> now(data, data + xcb_get_image_data_length(reply));
            std::free(reply);
            if (now != last) {
                std::lock_guard<std::mutex> lock(m_lock);
                m_changes.push_back(Clock::now());
            }
            last = std::move(now);
        }
        xcb_disconnect(c);
    }

    const QRect m_area;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    std::vector<Clock::time_point> m_changes; // guarded by m_lock
    std::thread m_thread;
};

// Frames held longer than kHeld within [from, to): gaps between changes.
int heldFrames(const std::vector<Clock::time_point> &changes, Clock::time_point from, Clock::time_point to,
               Clock::duration *longest, int *seen)
{
    int held = 0;
    for (std::size_t i = 1; i < changes.size(); ++i) {
        if (changes[i] <= from || changes[i - 1] >= to)
            continue;
        ++*seen;
        const Clock::duration gap = changes[i] - changes[i - 1];
        if (gap > kHeld) {
            ++held;
            *longest = std::max(*longest, gap);
        }
    }
    return held;
}

void printHeld(const char *what, int held, Clock::duration longest, int seen, bool goal)
{
    std::printf("  %-56s %3d held > 50 ms (longest %4.0f ms) of %4d frames seen%s%s\n", what, held,
                std::chrono::duration<double, std::milli>(longest).count(), seen, goal ? "  (goal 0)  " : "",
                goal ? goalMark(held == 0) : "");
}

class SlaveProcess {
public:
    bool start(const QString &program, const QString &file)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, {QStringLiteral("--slave"), file});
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
        // The slave reports each handled message on its own line; the
        // command's answer is the first "ok".
        for (QByteArray line = readLine(); !line.isEmpty(); line = readLine())
            if (line == "ok")
                return true;
        return false;
    }

private:
    QProcess m_process;
};

} // namespace

int main(int argc, char **argv)
{
    ZentaraApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: mirror_stall_bench CACHE_DIR\n");
        return 2;
    }
    const QString file = QDir(QString::fromLocal8Bit(argv[1])).filePath(QStringLiteral("h264_1080p.mp4"));
    if (!QFileInfo(file).isFile()) {
        std::printf("  no input %s\n", qPrintable(file));
        return 1;
    }
    BenchDialogs dialogs;
    UserDialogs::install(&dialogs);

    SlaveProcess slave;
    const QString slaveProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/sync_bench");
    if (!slave.start(slaveProgram, file)) {
        std::printf("  the slave process (%s --slave) did not start\n", qPrintable(slaveProgram));
        return 1;
    }
    TFormPlaySnap player(ProgramKind::Master);
    TForm1 mirror(&player);
    player.setMirror(&mirror);
    TSenderMainForm sender(&player);
    player.setSyncSender([&](QObject *from) { sender.SendDataButtonClick(from); });
    player.show();
    dialogs.file = file;
    player.OpenPlayClick(&player);
    if (!player.FilterGraph->hasFileRendered()) {
        std::printf("  the master could not open %s\n", qPrintable(file));
        return 1;
    }
    pause(500);
    const QRect area(mirror.Image->mapToGlobal(QPoint(0, 0)), mirror.Image->size());
    std::printf("  mirror %dx%d at %d,%d; input %s (30 fps)\n", area.width(), area.height(), area.x(), area.y(),
                qPrintable(QFileInfo(file).fileName()));

    // The file is 10 s long: each part plays from the start (the first sync
    // brings the slave along).
    auto playFromStart = [&] {
        player.Pausa1Click(nullptr);
        if (!succeeded(player.FilterGraph->mediaSeeking().SetPositions(0, AM_SEEKING_AbsolutePositioning, 0,
                                                                      AM_SEEKING_NoPositioning)))
            std::printf("  the rewind failed: the figures below measure nothing\n");
        player.Play1Click(nullptr);
        slave.command("play");
        pause(700);
    };

    ScreenSampler sampler(area);

    // Plain playing first: what the machine itself holds.
    playFromStart();
    const Clock::time_point plainFrom = Clock::now();
    pause(3000);
    const Clock::time_point plainTo = Clock::now();

    // Sync clicks while both play: from each click to half a second after.
    playFromStart();
    std::vector<std::pair<Clock::time_point, Clock::time_point>> around;
    for (int i = 0; i < kSyncs; ++i) {
        const Clock::time_point at = Clock::now();
        player.btnsync->click(); // returns once the slave has handled it
        around.emplace_back(at, at + std::chrono::milliseconds(400));
        pause(100);
        if (Clock::now() < around.back().second)
            pause(int(std::chrono::duration_cast<std::chrono::milliseconds>(around.back().second - Clock::now()).count()));
    }

    // A modal error box of the master, open 2 s.
    playFromStart();
    const Clock::time_point boxFrom = Clock::now();
    {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Zentara"), QStringLiteral("A test error."),
                        QMessageBox::Ok, &player);
        QTimer::singleShot(2000, &box, &QMessageBox::accept);
        box.exec();
    }
    const Clock::time_point boxTo = Clock::now();
    pause(200);

    const std::vector<Clock::time_point> changes = sampler.changes();
    player.Stop1Click(nullptr);

    Clock::duration longest{};
    int seen = 0;
    int held = heldFrames(changes, plainFrom, plainTo, &longest, &seen);
    printHeld("plain playing, 3 s (no goal: what the machine holds)", held, longest, seen, false);
    held = 0, seen = 0, longest = {};
    for (const auto &[from, to] : around)
        held += heldFrames(changes, from, to, &longest, &seen);
    printHeld("around 20 sync clicks while both play", held, longest, seen, true);
    seen = 0, longest = {};
    held = heldFrames(changes, boxFrom, boxTo, &longest, &seen);
    printHeld("while an error box of the master is open (2 s)", held, longest, seen, true);
    player.FilterGraph->setActive(false);
    return 0;
}
