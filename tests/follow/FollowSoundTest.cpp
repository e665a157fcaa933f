// Sound in follow mode: a master and a follower on one core, as on a small
// PC, each playing to a null sink of a PulseAudio server the test starts;
// through 20 sequences of seeks and pauses by the keys, both keep their
// sound, read back from the sinks' monitors; and the follower's sound
// meets the master's. Skipped, saying why, where there is no PulseAudio.
#include <algorithm>
#include <gtest/gtest.h>
#include <iostream>

#include "FollowSoundSupport.h"
#include "FollowTestSupport.h"
#include "TestSupport.h"

using namespace zentara;
using namespace zentara::test;

namespace {

constexpr int kSequences = 20;
constexpr int kWindow = kRecordRate / 10; // 100 ms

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
    // takes): a program whose sound is lost is silent through the rest. The
    // first sequence holds the sound's first start, which on a starved core
    // takes up to a few seconds: from its first sound on.
    for (const auto &[name, path, program] :
         {std::tuple{"master", masterRec, master.get()}, std::tuple{"follower", followerRec, follower.get()}}) {
        const std::vector<double> l = loudness(path, kWindow);
        ASSERT_GE(l.size(), std::size_t(kSequences * kSequenceS * 10 * 0.9)) << name << ": recorded";
        int silentSequences = 0;
        std::string shape;
        const std::size_t perSequence = std::size_t(kSequenceS * 10);
        const std::size_t firstLoud = std::size_t(std::find_if(l.begin(), l.end(), [](double v) { return v > 1000; }) - l.begin());
        for (int i = 0; i < kSequences; ++i) {
            const std::size_t from = i == 0 ? std::min(firstLoud, perSequence - 1) : i * perSequence;
            int loud = 0;
            for (std::size_t w = i * perSequence; w < (i + 1) * perSequence && w < l.size(); ++w) {
                loud += w >= from && l[w] > 1000;
                shape += l[w] > 1000 ? '#' : '.';
            }
            shape += '|';
            if (loud < int((i + 1) * perSequence - from) / 3 || (i == 0 && loud == 0))
                ++silentSequences;
        }
        std::cerr << name << ": first sound " << firstLoud * kWindow * 1000 / kRecordRate << " ms into the recording\n";
        EXPECT_EQ(silentSequences, 0) << name << " lost its sound: " << shape << "\n" << program->output().toStdString();
        std::cerr << name << ": " << shape << "\n";
    }
}

// The follower's sound against the master's, both on one core: after Play,
// a seek and a pause, each program's sink has found how late its sound
// server plays and made up for it. Before, each stayed late by what its
// server buffered when it started, up to ±120 ms apart. The goal, 2 ms at
// the 95th percentile, is the benchmark's; this bound holds on a busy
// machine.
TEST(FollowSound, TheFollowersSoundMeetsTheMastersOnOneCore)
{
    constexpr double kBoundMs = 5;
    const SoundSync sync =
        measureSoundSync({QStringLiteral("taskset"), QStringLiteral("-c"), QString::number(lastCore())});
    if (sync.failure.startsWith(QStringLiteral("pulseaudio and parec are not installed")))
        GTEST_SKIP() << sync.failure.toStdString();
    ASSERT_TRUE(sync.failure.isEmpty()) << sync.failure.toStdString();
    for (const auto &[what, offsets] : {std::pair{"after Play", &sync.afterPlay}, std::pair{"after a seek", &sync.afterSeek},
                                        std::pair{"after a pause", &sync.afterPause}}) {
        std::string all;
        for (double d : *offsets)
            all += std::to_string(d) + " ";
        // 12 clicks in the 3 s counted.
        EXPECT_GE(offsets->size(), 6u) << what << ": clicks paired: " << all;
        EXPECT_LE(p95Size(*offsets), kBoundMs) << what << ": the follower's clicks after the master's, ms: " << all;
        std::cerr << what << ": " << all << "\n";
    }
}
