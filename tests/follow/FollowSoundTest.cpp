// Sound in follow mode: a master and a follower on one core, as on a small
// PC, each playing to a null sink of a PulseAudio server the test starts;
// through 20 sequences of seeks and pauses by the keys, both keep their
// sound, read back from the sinks' monitors. Skipped, saying why, where
// there is no PulseAudio.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <cmath>
#include <gtest/gtest.h>
#include <sched.h>

#include "FollowTestSupport.h"
#include "TestSupport.h"

using namespace zentara;
using namespace zentara::test;

namespace {

constexpr int kSequences = 20;
constexpr int kRate = 8000;            // of the recordings, mono 16 bit
constexpr int kWindow = kRate / 10;    // 100 ms

// A sound server of the test's own, with one null sink per program.
struct SoundServer {
    QString socket;
    QProcess server;
    std::vector<std::unique_ptr<QProcess>> recorders;

    QString start(const QString &dir)
    {
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("parec")).isEmpty())
            return QStringLiteral("pulseaudio and parec are not installed");
        socket = dir + QStringLiteral("/pulse.sock");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir);
        env.insert(QStringLiteral("HOME"), dir);
        server.setProcessEnvironment(env);
        server.setProcessChannelMode(QProcess::MergedChannels);
        server.start(QStringLiteral("pulseaudio"),
                     {QStringLiteral("-n"), QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                      QStringLiteral("--disallow-exit"), QStringLiteral("-L"),
                      QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket,
                      QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=master"), QStringLiteral("-L"),
                      QStringLiteral("module-null-sink sink_name=follower")});
        if (!server.waitForStarted(10000))
            return QStringLiteral("pulseaudio did not start");
        if (!waitFor([&] { return QFile::exists(socket) || server.state() != QProcess::Running; }, 15000)
            || server.state() != QProcess::Running)
            return QStringLiteral("pulseaudio did not come up: ") + QString::fromLocal8Bit(server.readAll());
        return {};
    }
    ~SoundServer()
    {
        for (auto &r : recorders) {
            r->kill();
            r->waitForFinished(5000);
        }
        server.kill();
        server.waitForFinished(5000);
    }
    QProcessEnvironment environment(QProcessEnvironment env, const QString &sink) const
    {
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + socket);
        env.insert(QStringLiteral("PULSE_SINK"), sink);
        return env;
    }
    // Records the monitor of `sink` into `path`, raw.
    bool record(const QString &sink, const QString &path)
    {
        auto r = std::make_unique<QProcess>();
        r->setProcessEnvironment(environment(QProcessEnvironment::systemEnvironment(), sink));
        r->setStandardOutputFile(path);
        r->start(QStringLiteral("parec"), {QStringLiteral("-d"), sink + QStringLiteral(".monitor"),
                                           QStringLiteral("--format=s16le"), QStringLiteral("--rate=%1").arg(kRate),
                                           QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20")});
        const bool ok = r->waitForStarted(10000);
        recorders.push_back(std::move(r));
        return ok;
    }
    void stopRecording()
    {
        for (auto &r : recorders) {
            r->terminate();
            r->waitForFinished(5000);
        }
    }
};

// A 20 s clip with a steady tone, generated once.
QString toneVideo()
{
    const QString path = e2eMediaDir() + QStringLiteral("/tone_20s.webm");
    if (QFileInfo(path).size() > 0)
        return path;
    QDir().mkpath(e2eMediaDir());
    const QString part = path + QStringLiteral(".part");
    QProcess p;
    p.start(QStringLiteral("gst-launch-1.0"),
            QProcess::splitCommand(
                QStringLiteral("-q webmmux name=m ! filesink location=%1 "
                               "videotestsrc num-buffers=500 pattern=ball ! video/x-raw,width=320,height=240,framerate=25/1 "
                               "! vp8enc deadline=1 ! m. "
                               "audiotestsrc num-buffers=870 samplesperbuffer=1024 freq=440 volume=0.5 "
                               "! audio/x-raw,rate=44100,channels=1 ! audioconvert ! vorbisenc ! m.")
                    .arg(part)));
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return {};
    QFile::rename(part, path);
    return path;
}

// The loudness of each 100 ms of a recording.
std::vector<double> loudness(const QString &path)
{
    QFile f(path);
    std::vector<double> out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    const QByteArray data = f.readAll();
    const auto *samples = reinterpret_cast<const qint16 *>(data.constData());
    const qsizetype n = data.size() / 2;
    for (qsizetype i = 0; i + kWindow <= n; i += kWindow) {
        double sum = 0;
        for (int j = 0; j < kWindow; ++j)
            sum += double(samples[i + j]) * samples[i + j];
        out.push_back(std::sqrt(sum / kWindow));
    }
    return out;
}

// The last core this process may run on.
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

} // namespace

TEST(FollowSound, BothKeepTheirSoundThroughSeeksAndPausesOnOneCore)
{
    FollowRig rig;
    SoundServer sound;
    const QString why = sound.start(rig.dir.path());
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString video = toneVideo();
    ASSERT_FALSE(video.isEmpty()) << "could not generate the test clip";
    const quint16 port = freePort();
    ASSERT_NE(port, 0);
    const QStringList oneCore{QStringLiteral("taskset"), QStringLiteral("-c"), QString::number(lastCore())};

    auto master = std::make_unique<Program>(
        QStringLiteral("ZentaraMaster"),
        QStringList{QStringLiteral("--publish"), QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--key-file"),
                    rig.keyFile, video},
        sound.environment(rig.environment(QStringLiteral("m")), QStringLiteral("master")), oneCore);
    ASSERT_TRUE(master->started()) << master->output().toStdString();
    ASSERT_TRUE(master->answerOpenBoxes(false)) << master->output().toStdString();
    ASSERT_TRUE(waitForFrames(rig.frameLog(QStringLiteral("m")), 1));
    auto follower = std::make_unique<Program>(
        QStringLiteral("ZentaraSlave"),
        QStringList{QStringLiteral("--follow"), QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--key-file"),
                    rig.keyFile, video},
        sound.environment(rig.environment(QStringLiteral("f")), QStringLiteral("follower")), oneCore);
    ASSERT_TRUE(follower->started()) << follower->output().toStdString();
    ASSERT_TRUE(waitFor([&] { return follower->output().contains(QStringLiteral("following the master")); },
                        kProgramBoundMs));

    const QString masterRec = rig.dir.filePath(QStringLiteral("master.raw"));
    const QString followerRec = rig.dir.filePath(QStringLiteral("follower.raw"));
    ASSERT_TRUE(sound.record(QStringLiteral("master"), masterRec));
    ASSERT_TRUE(sound.record(QStringLiteral("follower"), followerRec));

    // Each sequence: back to the start, play a second; 5 s on, a second;
    // pause half a second; play a second. The keys go to the master.
    raise(master->player());
    ASSERT_TRUE(master->menuPlay());
    raise(master->player());
    focus(master->player());
    const std::int64_t started = monotonicNow();
    auto at = [&](double s) { waitFor([&] { return monotonicNow() >= started + std::int64_t(s * 1e9); }, 20000); };
    constexpr double kSequenceS = 3.5;
    for (int i = 0; i < kSequences; ++i) {
        const double t0 = i * kSequenceS;
        pressKeys({QStringLiteral("Home")});
        at(t0 + 1.0);
        pressKeys({QStringLiteral("Right")});
        at(t0 + 2.0);
        pressKeys({QStringLiteral("space")});
        at(t0 + 2.5);
        pressKeys({QStringLiteral("space")});
        at(t0 + kSequenceS);
    }
    sound.stopRecording();

    // In every sequence, each program's sink sounded most of the time it
    // played (3 of its 3.5 s, less what a seek or a follower's relock
    // takes): a program whose sound is lost is silent through the rest.
    for (const auto &[name, path, program] :
         {std::tuple{"master", masterRec, master.get()}, std::tuple{"follower", followerRec, follower.get()}}) {
        const std::vector<double> l = loudness(path);
        ASSERT_GE(l.size(), std::size_t(kSequences * kSequenceS * 10 * 0.9)) << name << ": recorded";
        int silentSequences = 0;
        std::string shape;
        const std::size_t perSequence = std::size_t(kSequenceS * 10);
        for (int i = 0; i < kSequences; ++i) {
            int loud = 0;
            for (std::size_t w = i * perSequence; w < (i + 1) * perSequence && w < l.size(); ++w) {
                loud += l[w] > 1000;
                shape += l[w] > 1000 ? '#' : '.';
            }
            shape += '|';
            if (loud < int(perSequence) / 3)
                ++silentSequences;
        }
        EXPECT_EQ(silentSequences, 0) << name << " lost its sound: " << shape << "\n" << program->output().toStdString();
        std::cerr << name << ": " << shape << "\n";
    }
}
