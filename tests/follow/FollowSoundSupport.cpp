/*
 * Runs a private PulseAudio server, makes WebM clips with known sound and turns raw recordings
 * into numbers a test can judge. measureSoundSync ties these together: it plays the master's
 * clicks on the left and the follower's on the right of one stereo sink, records that sink's
 * monitor and compares the two channels. The server must be started before an environment or a
 * recording is asked for, since both use the socket path that start() sets. Recording must be
 * stopped before its file is read back. Times are monotonic nanoseconds until they become sample
 * indexes.
 */
#include "FollowSoundSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>
#include <functional>
#include <sched.h>

#include "FollowTestSupport.h"
#include "ProgramDriver.h"
#include "TestSupport.h"

namespace zentara::test {

// `dir` becomes the server's home and runtime directory as well as the place of its socket, which
// keeps it apart from a PulseAudio the user already runs.
QString SoundServer::start(const QString &dir, const QStringList &modules)
{
    // A sound test compares the beginning of this text to choose between skipping and failing, so
    // the two must change together.
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("parec")).isEmpty())
        return QStringLiteral("pulseaudio and parec are not installed");
    m_socket = dir + QStringLiteral("/pulse.sock");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir);
    env.insert(QStringLiteral("HOME"), dir);
    m_server.setProcessEnvironment(env);
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    // With -n the default start script is left out, so only the modules listed here load.
    // Undaemonized, the server stays a child the destructor can kill, and the idle and exit
    // options keep it up while no client is connected.
    QStringList args{QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                     QStringLiteral("--disallow-exit"), QStringLiteral("-L"),
                     QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + m_socket};
    for (const QString &m : modules)
        args << QStringLiteral("-L") << m;
    m_server.start(QStringLiteral("pulseaudio"), args);
    if (!m_server.waitForStarted(10000))
        return QStringLiteral("pulseaudio did not start");
    // The wait also ends when the process dies, so an early exit is reported at once with the
    // server's output, not after 15 s. The second check of the state tells that case from success.
    if (!waitFor([&] { return QFile::exists(m_socket) || m_server.state() != QProcess::Running; }, 15000)
        || m_server.state() != QProcess::Running)
        return QStringLiteral("pulseaudio did not come up: ") + QString::fromLocal8Bit(m_server.readAll());
    return {};
}

// Nothing more is read from these processes, so they are killed outright. Each is waited for so
// that it has ended before its QProcess is destroyed.
SoundServer::~SoundServer()
{
    for (auto &r : m_recorders) {
        r->kill();
        r->waitForFinished(5000);
    }
    m_server.kill();
    m_server.waitForFinished(5000);
}

QProcessEnvironment SoundServer::environment(QProcessEnvironment env, const QString &sink) const
{
    env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + m_socket);
    env.insert(QStringLiteral("PULSE_SINK"), sink);
    return env;
}

// True means that parec has started, not that samples have arrived yet. parec writes straight into
// `path`, replacing what was there.
bool SoundServer::record(const QString &sink, const QString &path, int channels, int rate)
{
    auto r = std::make_unique<QProcess>();
    r->setProcessEnvironment(environment(QProcessEnvironment::systemEnvironment(), sink));
    r->setStandardOutputFile(path);
    r->start(QStringLiteral("parec"),
             {QStringLiteral("-d"), sink + QStringLiteral(".monitor"), QStringLiteral("--format=s16le"),
              QStringLiteral("--rate=%1").arg(rate), QStringLiteral("--channels=%1").arg(channels),
              QStringLiteral("--latency-msec=20")});
    const bool ok = r->waitForStarted(10000);
    // Kept even if the start failed: the list owns the process until the server object goes.
    m_recorders.push_back(std::move(r));
    return ok;
}

// Asks parec to end and waits for it, so that the file has stopped growing when the caller reads
// it. The recorders stay in the list, and the destructor's later kill of an ended one does
// nothing.
void SoundServer::stopRecording()
{
    for (auto &r : m_recorders) {
        r->terminate();
        r->waitForFinished(5000);
    }
}

// A clip is found again by `name` alone, so other frames, sound or channels need another name.
// `audio` must end by itself (num-buffers): the muxer waits for both streams, and an endless one
// would run into the 120 s limit. Empty when the clip could not be made.
QString soundVideo(const QString &name, int frames, const QString &audio, int channels)
{
    const QString path = e2eMediaDir() + QLatin1Char('/') + name;
    if (QFileInfo(path).size() > 0)
        return path;
    QDir().mkpath(e2eMediaDir());
    // Written under another name and renamed when complete, so an interrupted run never leaves a
    // partial clip that the check above would take for a finished one.
    const QString part = path + QStringLiteral(".part");
    QProcess p;
    p.start(QStringLiteral("gst-launch-1.0"),
            QProcess::splitCommand(QStringLiteral("-q webmmux name=m ! filesink location=%1 "
                                                  "videotestsrc num-buffers=%2 pattern=ball "
                                                  "! video/x-raw,width=320,height=240,framerate=25/1 "
                                                  "! vp8enc deadline=1 ! m. %3 "
                                                  "! audio/x-raw,rate=44100,channels=%4 ! audioconvert ! vorbisenc ! m.")
                                       .arg(part)
                                       .arg(frames)
                                       .arg(audio)
                                       .arg(channels)));
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return {};
    QFile::rename(part, path);
    return path;
}

// The sound is made slightly longer than the picture: 750 frames are 30 s, or 1291.99 buffers,
// which rounds up to 1292, and one more makes 1293.
QString clicksVideo(const QString &name, int frames, int side)
{
    // 1024 samples a buffer at 44.1 kHz: enough buffers for the frames.
    const int buffers = int(std::ceil(frames / 25.0 * 44100 / 1024)) + 1;
    return soundVideo(name, frames,
                      QStringLiteral("audiotestsrc wave=ticks tick-interval=250000000 freq=2000 sine-periods-per-tick=10 "
                                     "volume=0.35 marker-tick-period=8 marker-tick-volume=0.9 "
                                     "num-buffers=%1 samplesperbuffer=1024 ! audio/x-raw,channels=1 "
                                     "! audiopanorama panorama=%2")
                          .arg(buffers)
                          .arg(side),
                      2);
}

namespace {

struct Click {
    qsizetype at;
    bool marker; // louder: every 2 s
};

std::vector<Click> clicks(const QByteArray &stereo, int channel, int rate)
{
    const auto *samples = reinterpret_cast<const qint16 *>(stereo.constData());
    // A stereo frame is two 16-bit samples, 4 bytes; an incomplete one at the end is dropped.
    const qsizetype frames = stereo.size() / 4;
    std::vector<Click> out;
    for (qsizetype start : clickStarts(stereo, channel, rate)) {
        // The peak is taken over the first 5 ms, the length of a click: 240 samples at 48 kHz. The
        // limit of 20000 lies between the clip's two volumes, 0.35 of full scale (about 11500) and
        // 0.9 (about 29500), so playing at a much lower volume would hide the markers.
        int peak = 0;
        for (qsizetype i = start; i < std::min(frames, start + rate / 200); ++i)
            peak = std::max(peak, std::abs(int(samples[2 * i + channel])));
        out.push_back({start, peak > 20000});
    }
    return out;
}

} // namespace

std::vector<qsizetype> clickStarts(const QByteArray &stereo, int channel, int rate)
{
    const auto *samples = reinterpret_cast<const qint16 *>(stereo.constData());
    const qsizetype frames = stereo.size() / 4;
    std::vector<qsizetype> out;
    // One second before the recording, so that a click at sample 0 counts as a start.
    qsizetype last = -rate;
    for (qsizetype i = 0; i < frames; ++i) {
        if (std::abs(int(samples[2 * i + channel])) > 4000) {
            if (i - last > rate / 10)
                out.push_back(i);
            // Moved on by each loud sample, not only by a start, so the gap is measured from the
            // end of the sound. The swings within one click then give a single start: at 48 kHz
            // the gap must exceed 4800 samples, while clicks come 12000 apart.
            last = i;
        }
    }
    return out;
}

// Only the left clicks are held to [from, to); a partner on the right may lie just outside, so
// clicks at the edges still pair.
std::vector<double> clickOffsets(const QByteArray &stereo, int rate, qsizetype from, qsizetype to)
{
    const std::vector<Click> left = clicks(stereo, 0, rate);
    const std::vector<Click> right = clicks(stereo, 1, rate);
    std::vector<double> out;
    for (const Click &c : left) {
        if (c.at < from || c.at >= to)
            continue;
        // A click pairs with the nearest of its kind: a marker with a marker
        // up to a second away, so that a sound late by whole clicks shows.
        const qsizetype reach = c.marker ? rate : rate / 8;
        // Each reach is half the spacing of its kind: 125 ms for clicks 250 ms apart, 1 s for
        // markers 2 s apart. With the right side 250 ms late, plain clicks would still meet at 0
        // ms, and only the markers show 250.
        const Click *nearest = nullptr;
        for (const Click &r : right) {
            if (r.marker == c.marker && (!nearest || std::abs(r.at - c.at) < std::abs(nearest->at - c.at)))
                nearest = &r;
        }
        if (nearest && std::abs(nearest->at - c.at) < reach)
            out.push_back(double(nearest->at - c.at) * 1000.0 / rate);
    }
    return out;
}

// The sign is dropped, so early and late count alike. No values give 0, which looks like a perfect
// result: check the count as well.
double p95Size(std::vector<double> values)
{
    if (values.empty())
        return 0;
    for (double &v : values)
        v = std::abs(v);
    std::sort(values.begin(), values.end());
    // 12 values give index 1140 / 100 = 11, the largest, so with few clicks a single outlier
    // decides; 100 values give index 95.
    return values[std::min(values.size() - 1, values.size() * 95 / 100)];
}

std::vector<double> SoundSync::all() const
{
    std::vector<double> out = afterPlay;
    out.insert(out.end(), afterSeek.begin(), afterSeek.end());
    out.insert(out.end(), afterPause.begin(), afterPause.end());
    return out;
}

SoundSync measureSoundSync(const QStringList &wrapper)
{
    SoundSync result;
    // Destruction runs backwards: the programs end first, then the server they play to, then the
    // rig whose directory holds the socket and the recording.
    FollowRig rig;
    SoundServer sound;
    result.failure = sound.start(
        rig.dir.path(), {QStringLiteral("module-null-sink sink_name=both channels=2 channel_map=front-left,front-right")});
    if (!result.failure.isEmpty())
        return result;
    const QString masterClip = clicksVideo(QStringLiteral("clicks_marked_left_30s.webm"), 750, -1);
    const QString followerClip = clicksVideo(QStringLiteral("clicks_marked_right_30s.webm"), 750, 1);
    if (masterClip.isEmpty() || followerClip.isEmpty()) {
        result.failure = QStringLiteral("could not make the clips");
        return result;
    }
    const quint16 port = freePort();
    Program master(QStringLiteral("ZentaraMaster"),
                   {QStringLiteral("--publish"), QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--key-file"),
                    rig.keyFile, masterClip},
                   sound.environment(rig.environment(QStringLiteral("m")), QStringLiteral("both")), wrapper);
    if (!master.started() || !master.answerOpenBoxes(false) || !waitForFrames(rig.frameLog(QStringLiteral("m")), 1)) {
        result.failure = QStringLiteral("the master did not start: ") + master.output();
        return result;
    }
    Program follower(QStringLiteral("ZentaraSlave"),
                     {QStringLiteral("--follow"), QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--key-file"),
                      rig.keyFile, followerClip},
                     sound.environment(rig.environment(QStringLiteral("f")), QStringLiteral("both")), wrapper);
    if (!follower.started()
        || !waitFor([&] { return follower.output().contains(QStringLiteral("following the master")); },
                    kProgramBoundMs)) {
        result.failure = QStringLiteral("the follower did not follow: ") + follower.output();
        return result;
    }
    // One sample is about 0.02 ms here, against 0.125 ms at kRecordRate, fine enough for bounds of
    // a few milliseconds.
    constexpr int kRate = 48000;
    const QString recording = rig.dir.filePath(QStringLiteral("both.raw"));
    if (!sound.record(QStringLiteral("both"), recording, 2, kRate)) {
        result.failure = QStringLiteral("could not record");
        return result;
    }
    // Stands for the instant of sample 0. An error here only shifts which clicks are counted, not
    // their offsets, as both channels share the recording.
    const std::int64_t recordingFrom = monotonicNow();
    auto at = [&](std::int64_t instant) {
        waitFor([&] { return monotonicNow() >= instant; }, int((instant - monotonicNow()) / 1'000'000) + 5000);
    };
    // After each action: 3 s to settle (a sound server may hold its first
    // samples for 1.5 s, the sink then learns its skew from a third of a
    // second of playing, and a follower may relock), then 3 s whose clicks
    // count.
    constexpr std::int64_t kSettle = 3'000'000'000;
    constexpr std::int64_t kCounted = 3'000'000'000;
    // Noted while playing and filled in after the recording is closed; the pointers lead to the
    // vectors in `result`.
    std::vector<std::pair<std::int64_t, std::vector<double> *>> stretches;
    auto act = [&](const std::function<void()> &action, std::vector<double> *into) {
        action();
        const std::int64_t from = monotonicNow() + kSettle;
        stretches.emplace_back(from, into);
        at(from + kCounted);
    };
    auto keys = [&](const QStringList &names) {
        raise(master.player());
        focus(master.player());
        pressKeys(names);
    };
    act(
        [&] {
            raise(master.player());
            master.menuPlay();
        },
        &result.afterPlay);
    act([&] { keys({QStringLiteral("Right")}); }, &result.afterSeek);
    // Pause, once the master has shown its last frame play again, until it
    // shows frames again.
    const QString masterLog = rig.frameLog(QStringLiteral("m"));
    // Searches the whole last section, since it is ordered by position and not by time; 0 when
    // nothing is logged.
    auto newestDue = [&] {
        std::int64_t newest = 0;
        const FrameSections sections = readFrameLog(masterLog);
        if (!sections.empty())
            for (const auto &[position, due] : sections.back())
                newest = std::max(newest, due);
        return newest;
    };
    act([&] {
        keys({QStringLiteral("space")});
        // At 25 frames per second one is due every 40 ms, so none for 300 ms means the pause has
        // taken hold. A second key sent earlier could meet a player still running.
        waitFor([&] { return newestDue() < monotonicNow() - 300'000'000; }, 10000);
        keys({QStringLiteral("space")});
        waitForPosition(masterLog, 0, monotonicNow(), 10000);
    }, &result.afterPause);
    sound.stopRecording();
    QFile f(recording);
    if (!f.open(QIODevice::ReadOnly)) {
        result.failure = QStringLiteral("no recording");
        return result;
    }
    const QByteArray data = f.readAll();
    for (const auto &[from, into] : stretches) {
        // A stretch from 13 s to 16 s after the recording began covers samples 624000 to 768000.
        const qsizetype first = qsizetype((from - recordingFrom) * kRate / 1'000'000'000);
        *into = clickOffsets(data, kRate, first, first + qsizetype(kCounted * kRate / 1'000'000'000));
    }
    return result;
}

// Goes by the affinity mask, not the number of cores: a process held to cores 2 and 3 gets 3,
// which taskset can then use. 0 when the mask can't be read.
int lastCore()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 0;
    int last = 0;
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(i, &set))
            last = i;
    }
    return last;
}

// Only whole windows count, and a rest at the end is dropped. `window` must be above 0, as it is
// also the step. A file that can't be opened gives an empty list.
std::vector<double> loudness(const QString &path, int window)
{
    QFile f(path);
    std::vector<double> out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QByteArray data = f.readAll();
    const auto *samples = reinterpret_cast<const qint16 *>(data.constData());
    const qsizetype n = data.size() / 2;
    for (qsizetype i = 0; i + window <= n; i += window) {
        double sum = 0;
        for (int j = 0; j < window; ++j)
            sum += double(samples[i + j]) * samples[i + j];
        out.push_back(std::sqrt(sum / window));
    }
    return out;
}

} // namespace zentara::test
