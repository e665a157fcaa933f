/*
 * Sets up a fresh window, graph, grabber, video area and seek bar for each test and connects the
 * last three to the graph. Frames and errors arrive through callbacks that fill the fixture's
 * logs, which the tests then poll or compare.
 */
#include "MediaFixture.h"

#include <QTest>

namespace zentara::test {

void MediaFixture::SetUp()
{
    window = new QWidget;
    window->setWindowTitle(QStringLiteral("media test"));
    window->resize(320, 280);
    graph = new TFilterGraph(window);
    // The player's 15 s bound for opening a file is not what these tests
    // check (RenderTest's timeout case sets its own): a sanitizer build on
    // two busy cores can need longer than that to preroll.
    graph->setRenderTimeout(std::chrono::seconds(120));
    graph->setErrorHandler([this](std::exception_ptr error) {
        const ErrorText text = errorText(error);
        errors << text.message;
        errorDetails << text.details;
    });
    grabber = new TSampleGrabber(window);
    grabber->setFilterGraph(graph);
    grabber->setOnBuffer([this](QObject *, double t, const std::uint8_t *data, std::int32_t length) {
        // This QByteArray constructor makes a deep copy, so the log does not depend on the
        // grabber's buffer after the callback returns.
        frames.add(t, QByteArray(reinterpret_cast<const char *>(data), length));
    });
    video = new TDSVideoWindowEx2(window);
    video->setGeometry(0, 0, 320, 240);
    video->setFilterGraph(graph);
    bar = new TDSTrackBar(window);
    bar->setGeometry(0, 250, 320, 25);
    bar->setFilterGraph(graph);
    window->show();
    // A failure here skips the test body, but TearDown() still runs, so window and graph must be
    // set by now.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
}

void MediaFixture::TearDown()
{
    if (graph->Active()) {
        graph->ClearGraph();
        graph->setActive(false);
    }
    delete window;
}

HRESULT MediaFixture::open(const QString &sample)
{
    graph->setActive(false);
    graph->setActive(true);
    return graph->RenderFile(samplePath(sample));
}

Position MediaFixture::position() const
{
    const std::optional<Position> p = graph->mediaSeeking().GetCurrentPosition();
    EXPECT_TRUE(p.has_value());
    // The failed expectation does not end the test; -1 lies below any real position, so a wait for
    // one goes on.
    return p.value_or(-1);
}

Position MediaFixture::duration() const
{
    const std::optional<Position> d = graph->mediaSeeking().GetDuration();
    EXPECT_TRUE(d.has_value());
    return d.value_or(-1);
}

std::optional<double> MediaFixture::firstFrameAfterClear(int timeoutMs) const
{
    if (!waitFor([this] { return frames.count() > 0; }, timeoutMs))
        return std::nullopt;
    // The earliest logged frame, not the latest: call frames.clear() before the seek whose first
    // frame is wanted.
    return frames.times().front();
}

} // namespace zentara::test
