// Rendering a file: the result codes, and the graph error's text, code and
// details for files that do not play.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <sys/stat.h>

#include "MediaFixture.h"
#include "media/HResult.h"

namespace zentara::test {
namespace {

// Renders sample files through the fixture's graph and checks what comes back. Files that play go
// through open(), and their result code, stopped state, start position and duration are compared.
// Files that cannot play are given to RenderFile on an active graph, which has to throw an
// EDirectShowException, stay active and empty, and still take a good file next. Two single tests
// cover an inactive graph, which answers with a code instead of an exception, and a render whose
// time limit is zero.
struct Playable {
    const char *file;
    HRESULT result;
};

class RenderPlayable : public MediaFixture, public ::testing::WithParamInterface<Playable> {};

TEST_P(RenderPlayable, ReturnsItsCodeAndLeavesABuiltStoppedGraph)
{
    const Playable c = GetParam();
    // The exact code is compared because S_OK and VFW_S_PARTIAL_RENDER both mean success. The name
    // is decoded as UTF-8 since one sample has accented letters in its path.
    EXPECT_EQ(open(QString::fromUtf8(c.file)), c.result);
    EXPECT_TRUE(graph->hasFileRendered());
    EXPECT_EQ(graph->playState(), TFilterGraph::PlayState::Stopped);
    EXPECT_EQ(position(), 0);
    // Containers round their length differently, so three frames at 30 fps, about 100 ms, are
    // allowed either way: 2.9 s to 3.1 s passes.
    EXPECT_NEAR(duration(), 3 * kSecond, 3 * kFrame30) << c.file;
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Samples, RenderPlayable,
                         ::testing::Values(Playable{"vp8_vorbis.webm", S_OK}, Playable{"h264_aac.mp4", S_OK},
                                           Playable{"theora_vorbis.ogv", S_OK}, Playable{"mjpeg.avi", S_OK},
                                           Playable{"video_only.webm", S_OK}, Playable{"audio_only.ogg", S_OK},
                                           Playable{"dir with spaces/vidéo ñ.webm", S_OK},
                                           // an audio track whose codec no decoder knows
                                           Playable{"partial.mkv", VFW_S_PARTIAL_RENDER}));

struct Failing {
    const char *name;
    // Called in the test body with the temporary directory's path, so a case can create its file
    // there or ignore the argument and name a sample.
    QString (*path)(const QString &scratch);
    HRESULT code;
    const char *message;
    bool reachesGStreamer = true; // false: refused before the graph opens it
};

class RenderFailing : public MediaFixture, public ::testing::WithParamInterface<Failing> {};

TEST_P(RenderFailing, RaisesTheGraphErrorAndStaysActive)
{
    const Failing c = GetParam();
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    // ctest points GST_DEBUG_DUMP_DOT_DIR here: each failure leaves a picture
    // of the graph for the developer.
    const QDir dots(QString::fromLocal8Bit(qgetenv("GST_DEBUG_DUMP_DOT_DIR")));
    ASSERT_TRUE(dots.exists()) << dots.path().toStdString();
    // Counted before and after the render, so pictures left in the directory by earlier cases do
    // not matter.
    const auto dotFiles = [&] { return dots.entryList({QStringLiteral("*zentara-render-failed.dot")}, QDir::Files); };
    const qsizetype dotsBefore = dotFiles().size();
    // Needed before RenderFile: an inactive graph returns S_FALSE and would never reach the catch
    // below.
    graph->setActive(true);
    try {
        graph->RenderFile(c.path(scratch.path()));
        FAIL() << "no error raised";
    } catch (const EDirectShowException &e) {
        // Both sides are cast to unsigned because these failure codes have the top bit set and are
        // negative as HRESULT.
        EXPECT_EQ(static_cast<quint32>(e.code()), static_cast<quint32>(c.code));
        EXPECT_EQ(e.message().toStdString(), c.message);
        EXPECT_FALSE(e.details().isEmpty()); // GStreamer's debug string, for the box's details
    }
    // Missing, for example, must add one picture, while Directory must add none.
    EXPECT_EQ(dotFiles().size(), dotsBefore + (c.reachesGStreamer ? 1 : 0));
    EXPECT_TRUE(graph->Active());
    EXPECT_FALSE(graph->hasFileRendered());
    EXPECT_FALSE(graph->mediaSeeking().GetCurrentPosition().has_value());
    // The error is raised once: what else the failure posted is not reported
    // again from the bus.
    QCoreApplication::processEvents();
    EXPECT_TRUE(errors.isEmpty()) << errors.join(QLatin1Char('\n')).toStdString();
    // The graph takes the next file as if nothing had happened.
    EXPECT_EQ(graph->RenderFile(samplePath("video_only.webm")), S_OK);
}

QString sample(const char *name) { return samplePath(QString::fromUtf8(name)); }

INSTANTIATE_TEST_SUITE_P(
    Files, RenderFailing,
    ::testing::Values(
        Failing{"NotMedia", [](const QString &) { return sample("notmedia.txt"); },
                static_cast<HRESULT>(0x80041404u), "Could not determine type of stream. ($80041404)."},
        Failing{"Empty", [](const QString &) { return sample("empty.bin"); },
                static_cast<HRESULT>(0x80041404u), "Stream contains no data. ($80041404)."},
        Failing{"Missing", [](const QString &d) { return d + QStringLiteral("/no such file.webm"); },
                static_cast<HRESULT>(0x80041303u), "Resource not found. ($80041303)."},
        Failing{"Directory", [](const QString &d) { return d; },
                static_cast<HRESULT>(0x80041305u), "Could not open resource for reading. ($80041305).", false},
        // A named pipe would block the opening thread with no bound.
        Failing{"NamedPipe",
                [](const QString &d) {
                    // Made inside the scratch directory, so it goes away with it when the test
                    // ends. Nothing opens the writing end.
                    const QString fifo = d + QStringLiteral("/pipe.webm");
                    ::mkfifo(QFile::encodeName(fifo).constData(), 0600);
                    return fifo;
                },
                static_cast<HRESULT>(0x80041305u), "Could not open resource for reading. ($80041305).", false}),
    [](const ::testing::TestParamInfo<Failing> &info) { return std::string(info.param.name); });

TEST_F(MediaFixture, RenderWithoutAGraphReturnsSFalseAndDoesNothing)
{
    // This sample renders with S_OK in RenderPlayable, so S_FALSE here comes from the inactive
    // graph and not from the file.
    EXPECT_EQ(graph->RenderFile(samplePath("vp8_vorbis.webm")), S_FALSE);
    EXPECT_FALSE(graph->Active());
    EXPECT_FALSE(graph->hasFileRendered());
}

TEST_F(MediaFixture, ARenderThatDoesNotFinishInTimeIsAnErrorNotAHang)
{
    // Set before the render it limits. The file itself is playable, so the error can only come
    // from the time running out.
    graph->setRenderTimeout(std::chrono::milliseconds(0));
    graph->setActive(true);
    try {
        graph->RenderFile(samplePath("h264_aac.mp4"));
        FAIL() << "no error raised";
    } catch (const EDirectShowException &e) {
        EXPECT_EQ(static_cast<quint32>(e.code()), 0x80041E01u);
        // Only the ending is compared, which leaves the wording before the code free.
        EXPECT_TRUE(e.message().endsWith(QStringLiteral(" ($80041E01).")));
    }
    EXPECT_FALSE(graph->hasFileRendered());
}

} // namespace
} // namespace zentara::test
