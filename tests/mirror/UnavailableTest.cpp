// Without the GStreamer elements the grabber is made of (the test runs with
// an empty plugin path), building the grabber, and so the player window,
// fails with the grabber's text.
#include <gtest/gtest.h>

#include "media/Errors.h"
#include "media/TSampleGrabber.h"
#include "player/TFormPlaySnap.h"

using namespace zentara;

namespace {

template <typename Build>
QString failureOf(Build build)
{
    try {
        build();
    } catch (const Exception &e) {
        return e.message() + QStringLiteral(" | ") + e.details();
    }
    return QStringLiteral("no error");
}

} // namespace

TEST(GrabberUnavailable, BuildingTheGrabberOrThePlayerWindowFailsWithTheGrabbersText)
{
    const QString grabber = failureOf([] { TSampleGrabber g; });
    EXPECT_TRUE(grabber.startsWith(QStringLiteral("The SampleGrabber Filter is not available on this system.")))
        << grabber.toStdString();
    EXPECT_TRUE(grabber.contains(QStringLiteral("videoconvert"))) << grabber.toStdString();

    const QString window = failureOf([] { TFormPlaySnap player(ProgramKind::Master); });
    EXPECT_TRUE(window.contains(QStringLiteral("The SampleGrabber Filter is not available on this system.")))
        << window.toStdString();
}
