// The UI-thread-only entry points of the media layer and the follow code end
// the program when another thread calls them (the test builds check it), and
// say which one was called.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "follow/FollowClient.h"
#include "follow/FollowPublisher.h"
#include "media/IMediaSeeking.h"
#include "media/TFilterGraph.h"
#include "media/TSampleGrabber.h"

using namespace zentara;

namespace {

struct Entry {
    // Also the suffix of the generated test name, so it must be unique and hold only letters,
    // digits and underscores.
    const char *name;
    // Made on the UI thread; `call` runs on another.
    std::function<void(TFilterGraph &graph, TSampleGrabber &grabber)> call;
};

// GoogleTest finds this through the argument's namespace and prints the entry by name instead of
// as raw bytes.
std::ostream &operator<<(std::ostream &os, const Entry &e)
{
    return os << e.name;
}

class UiThreadEntry : public ::testing::TestWithParam<Entry> {};

} // namespace

TEST_P(UiThreadEntry, EndsTheProgramWhenCalledFromAnotherThread)
{
#if !defined(ZENTARA_THREAD_CHECKS)
    // The skip returns from the test here; without the checks the call could come back and the
    // expected death would not happen.
    GTEST_SKIP() << "built without ZENTARA_THREAD_CHECKS";
#endif
    // Runs the test binary afresh for the child instead of continuing from a bare fork, which
    // matters because the statement starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Entry &entry = GetParam();
    // The block runs in the child process, and the parent matches its stderr against the pattern.
    // The join is needed: destroying a joinable std::thread would end the child by itself, without
    // the expected message.
    EXPECT_DEATH(
        {
            TFilterGraph graph;
            TSampleGrabber grabber;
            grabber.setFilterGraph(&graph);
            graph.setActive(true);
            std::thread other([&] { entry.call(graph, grabber); });
            other.join();
        },
        "runs on the UI thread only");
}

// The last lambda names each case, so the first one ends in "/graph_play".
INSTANTIATE_TEST_SUITE_P(
    Entries, UiThreadEntry,
    ::testing::Values(
        Entry{"graph_play", [](TFilterGraph &g, TSampleGrabber &) { g.Play(); }},
        Entry{"graph_render", [](TFilterGraph &g, TSampleGrabber &) { g.RenderFile(QStringLiteral("/nonexistent")); }},
        Entry{"graph_deactivate", [](TFilterGraph &g, TSampleGrabber &) { g.setActive(false); }},
        Entry{"graph_timeline", [](TFilterGraph &g, TSampleGrabber &) { (void)g.shownFramePosition(); }},
        Entry{"seeking_read", [](TFilterGraph &g, TSampleGrabber &) { (void)g.mediaSeeking(); }},
        Entry{"grabber_handler", [](TFilterGraph &, TSampleGrabber &s) { s.setOnBuffer({}); }},
        Entry{"follow_client", [](TFilterGraph &g, TSampleGrabber &) {
                  // Constructing the client is itself the call under test.
                  follow::FollowClient client(&g, QStringLiteral("127.0.0.1"), 1, QByteArray(32, 'k'));
              }},
        Entry{"follow_publisher", [](TFilterGraph &g, TSampleGrabber &) {
                  follow::FollowPublisher publisher(&g, QByteArray(32, 'k'));
              }}),
    [](const ::testing::TestParamInfo<Entry> &info) { return std::string(info.param.name); });

// A seeking interface taken on the UI thread is still the UI thread's.
TEST(UiThreadSeeking, ASeekFromAnotherThreadEndsTheProgram)
{
#if !defined(ZENTARA_THREAD_CHECKS)
    GTEST_SKIP() << "built without ZENTARA_THREAD_CHECKS";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The interface is fetched before the thread starts, so only SetPositions runs off the UI
    // thread. Naming it in the pattern keeps a death in another entry point from passing.
    EXPECT_DEATH(
        {
            TFilterGraph graph;
            graph.setActive(true);
            IMediaSeeking seeking = graph.mediaSeeking();
            std::thread other([&] {
                (void)seeking.SetPositions(0, AM_SEEKING_AbsolutePositioning, 0, AM_SEEKING_NoPositioning);
            });
            other.join();
        },
        "IMediaSeeking::SetPositions.*runs on the UI thread only");
}
