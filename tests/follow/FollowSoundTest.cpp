// Sound in follow mode: a master and a follower on one core, as on a small
// PC, each playing to a null sink of a PulseAudio server the test starts;
// through 20 sequences of seeks and pauses by the keys, both keep their
// sound, read back from the sinks' monitors. Skipped, saying why, where
// there is no PulseAudio.
#include <gtest/gtest.h>
#include <sched.h>

#include "FollowSoundSupport.h"
#include "FollowTestSupport.h"
#include "TestSupport.h"

using namespace zentara;
using namespace zentara::test;

namespace {

constexpr int kSequences = 20;
constexpr int kWindow = kRecordRate / 10; // 100 ms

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
    const QString why = sound.start(rig.dir.path(), {QStringLiteral("module-null-sink sink_name=master"),
                                                     QStringLiteral("module-null-sink sink_name=follower")});
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString video = soundVideo(QStringLiteral("tone_20s.webm"), 500,
                                     QStringLiteral("audiotestsrc num-buffers=870 samplesperbuffer=1024 freq=440 volume=0.5"));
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
    ASSERT_TRUE(sound.record(QStringLiteral("master"), masterRec, 1));
    ASSERT_TRUE(sound.record(QStringLiteral("follower"), followerRec, 1));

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
        const std::vector<double> l = loudness(path, kWindow);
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
