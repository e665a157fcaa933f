// The media layer's conversions: GStreamer errors to codes and texts, and
// nanoseconds to Positions; the element helpers' failures, which name what is
// missing.
#include <gtest/gtest.h>
#include <limits>

#include "media/Errors.h"
#include "media/internal/Elements.h"
#include "media/internal/ErrorTable.h"
#include "media/internal/Time.h"

namespace zentara {
namespace {

// The domain is kept as a getter, not a value, because a GQuark is a number handed out at run
// time; the test body calls the getter when it needs the domain.
struct Mapping {
    GQuark (*domain)();
    int code;
    quint32 expected;
};

class ErrorCode : public ::testing::TestWithParam<Mapping> {};

TEST_P(ErrorCode, IsStableNegativeAndKeepsDomainAndCodeApart)
{
    // HRESULT is signed, so the set top bit in every expected value makes it negative, which is
    // how callers recognise a failure. The cast to quint32 lets the same bits be compared with the
    // hex literals.
    const HRESULT hr = detail::hresultForError(GetParam().domain(), GetParam().code);
    EXPECT_EQ(static_cast<quint32>(hr), GetParam().expected);
    EXPECT_LT(hr, 0);
}

// The low 16 bits hold a domain byte and then the error's own code: a resource error NOT_FOUND is
// 3, giving 0x1303, and the core error MISSING_PLUGIN is 12, giving 0x110C. The last row takes a
// GLib domain outside GStreamer's four, which lands under 0x1F.
INSTANTIATE_TEST_SUITE_P(
    Table, ErrorCode,
    ::testing::Values(Mapping{gst_resource_error_quark, GST_RESOURCE_ERROR_NOT_FOUND, 0x80041303u},
                      Mapping{gst_resource_error_quark, GST_RESOURCE_ERROR_OPEN_READ, 0x80041305u},
                      Mapping{gst_stream_error_quark, GST_STREAM_ERROR_TYPE_NOT_FOUND, 0x80041404u},
                      Mapping{gst_stream_error_quark, GST_STREAM_ERROR_CODEC_NOT_FOUND, 0x80041406u},
                      Mapping{gst_core_error_quark, GST_CORE_ERROR_MISSING_PLUGIN, 0x8004110Cu},
                      Mapping{gst_library_error_quark, GST_LIBRARY_ERROR_INIT, 0x80041203u},
                      Mapping{g_file_error_quark, 4, 0x80041F04u}));

TEST(GraphError, CarriesGStreamersTextTheCodeAndTheDebugString)
{
    GError *error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND, "Resource not found.");
    const EDirectShowException e = detail::graphError(error, "gstfilesrc.c(532): no file", nullptr);
    // Freed before the checks, so the exception must hold its own copy of the text.
    g_error_free(error);
    EXPECT_EQ(e.message(), QStringLiteral("Resource not found. ($80041303)."));
    EXPECT_EQ(static_cast<quint32>(e.code()), 0x80041303u);
    EXPECT_EQ(e.details(), QStringLiteral("gstfilesrc.c(532): no file"));
}

TEST(GraphError, TextIsCutAt255CharactersAndTheCodeHasNoLeadingZeros)
{
    const QString longText(300, QLatin1Char('x'));
    // The limit applies to the text alone: 255 of the 300 characters stay, and the code is
    // appended after them in full.
    const QString m = EDirectShowException::formatMessage(static_cast<HRESULT>(0x80041407u), longText);
    EXPECT_EQ(m, QString(255, QLatin1Char('x')) + QStringLiteral(" ($80041407)."));
    EXPECT_EQ(EDirectShowException::formatMessage(0x00040242, QStringLiteral("Partial")),
              QStringLiteral("Partial ($40242)."));
    // Zeros inside the number stay; only those in front of the first non-zero digit go, as in
    // $40242 above.
    EXPECT_EQ(EDirectShowException::formatMessage(static_cast<HRESULT>(0x8000000Au), QStringLiteral("E")),
              QStringLiteral("E ($8000000A)."));
}

// What an element helper raised: message | details.
template <typename F>
QString failureOf(F f)
{
    try {
        f();
    } catch (const EDirectShowException &e) {
        // The code comes last, in lower-case hex without a prefix. Only EDirectShowException is
        // turned into text; another exception type would escape and fail the test.
        return QStringLiteral("%1 | %2 | %3").arg(e.message(), e.details()).arg(static_cast<quint32>(e.code()), 0, 16);
    }
    return QStringLiteral("no error");
}

TEST(Elements, AMissingFactoryIsNamedInTheMessage)
{
    detail::ensureGstInitialized();
    EXPECT_EQ(failureOf([] { detail::makeElement("nosuchelement", "Missing"); }).toStdString(),
              "The GStreamer element \"nosuchelement\" is not available on this system. ($8004110C). | "
              "gst_element_factory_make(\"nosuchelement\") failed: no such element factory (is its plug-in "
              "installed?) | 8004110c");
    EXPECT_TRUE(detail::makeElement("fakesink", "Present"));
}

TEST(Elements, APairThatDoesNotLinkIsNamedAndAClashingNameToo)
{
    detail::ensureGstInitialized();
    detail::GstRef<GstElement> bin = detail::GstRef<GstElement>::refSink(gst_bin_new("Bin"));
    detail::GstRef<GstElement> audio = detail::makeElement("audiotestsrc", "Tone");
    detail::GstRef<GstElement> video = detail::makeElement("videoconvert", "Pictures");
    // Both elements have compatible names and parents here, so the failure comes from their pads:
    // raw audio cannot feed a video converter.
    EXPECT_EQ(failureOf([&] { detail::addAndLink(GST_BIN(bin.get()), {audio.get(), video.get()}); }).toStdString(),
              "Could not link the element \"Tone\" to \"Pictures\". ($80041107). | "
              "gst_element_link(Tone (audiotestsrc), Pictures (videoconvert)) failed: no compatible pads | 80041107");

    // The clash relies on the failed link above having left "Tone" in the bin, since a bin refuses
    // a second child of the same name.
    detail::GstRef<GstElement> twin = detail::makeElement("fakesink", "Tone");
    EXPECT_TRUE(failureOf([&] { detail::addAndLink(GST_BIN(bin.get()), {twin.get()}); })
                    .startsWith(QStringLiteral("Could not add the element \"Tone\" to the graph.")));

    detail::GstRef<GstElement> sink = detail::makeElement("fakesink", "Sink");
    EXPECT_EQ(failureOf([&] {
                  // A single element is added with nothing to link. The audio source is already in
                  // this bin with its pad still free, so linkChain can join the two without adding
                  // either again.
                  detail::addAndLink(GST_BIN(bin.get()), {sink.get()});
                  detail::linkChain({audio.get(), sink.get()});
              }),
              QStringLiteral("no error"));
}

TEST(Time, NanosecondsBecomePositionsRoundedUpAndNoneIsAbsent)
{
    EXPECT_EQ(detail::toPosition(0), Position{0});
    // A Position counts 100 ns units, so 1,999 ns is 19.99 units and rounds up to 20, while an
    // exact 2,000 stays 20.
    EXPECT_EQ(detail::toPosition(1'999), Position{20});
    EXPECT_EQ(detail::toPosition(2'000), Position{20});
    // A frame's time comes back to that frame, not to the one before it.
    EXPECT_GE(detail::toNanoseconds(*detail::toPosition(66'666'666)), 66'666'666);
    // 90 minutes: the nanoseconds divided by 100.
    EXPECT_EQ(detail::toPosition(5'400'000'000'000), Position{54'000'000'000});
    EXPECT_FALSE(detail::toPosition(-1).has_value()); // GST_CLOCK_TIME_NONE
    EXPECT_EQ(detail::toNanoseconds(54'000'000'000), 5'400'000'000'000);
    EXPECT_EQ(detail::toNanoseconds(-10), -1000);
    // Multiplying by 100 would overflow at both extremes, so the result is held at the gint64
    // limits instead of wrapping round.
    EXPECT_EQ(detail::toNanoseconds(std::numeric_limits<Position>::max()), std::numeric_limits<gint64>::max());
    EXPECT_EQ(detail::toNanoseconds(std::numeric_limits<Position>::min()), std::numeric_limits<gint64>::min());
}

} // namespace
} // namespace zentara
