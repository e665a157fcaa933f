// The media layer's conversions: GStreamer errors to codes and texts, and
// nanoseconds to Positions.
#include <gtest/gtest.h>
#include <limits>

#include "media/Errors.h"
#include "media/internal/ErrorTable.h"
#include "media/internal/Time.h"

namespace zentara {
namespace {

struct Mapping {
    GQuark (*domain)();
    int code;
    quint32 expected;
};

class ErrorCode : public ::testing::TestWithParam<Mapping> {};

TEST_P(ErrorCode, IsStableNegativeAndKeepsDomainAndCodeApart)
{
    const HRESULT hr = detail::hresultForError(GetParam().domain(), GetParam().code);
    EXPECT_EQ(static_cast<quint32>(hr), GetParam().expected);
    EXPECT_LT(hr, 0);
}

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
    g_error_free(error);
    EXPECT_EQ(e.message(), QStringLiteral("Resource not found. ($80041303)."));
    EXPECT_EQ(static_cast<quint32>(e.code()), 0x80041303u);
    EXPECT_EQ(e.details(), QStringLiteral("gstfilesrc.c(532): no file"));
}

TEST(GraphError, TextIsCutAt255CharactersAndTheCodeHasNoLeadingZeros)
{
    const QString longText(300, QLatin1Char('x'));
    const QString m = EDirectShowException::formatMessage(static_cast<HRESULT>(0x80041407u), longText);
    EXPECT_EQ(m, QString(255, QLatin1Char('x')) + QStringLiteral(" ($80041407)."));
    EXPECT_EQ(EDirectShowException::formatMessage(0x00040242, QStringLiteral("Partial")),
              QStringLiteral("Partial ($40242)."));
    EXPECT_EQ(EDirectShowException::formatMessage(static_cast<HRESULT>(0x8000000Au), QStringLiteral("E")),
              QStringLiteral("E ($8000000A)."));
}

TEST(Time, NanosecondsBecomePositionsRoundedUpAndNoneIsAbsent)
{
    EXPECT_EQ(detail::toPosition(0), Position{0});
    EXPECT_EQ(detail::toPosition(1'999), Position{20});
    EXPECT_EQ(detail::toPosition(2'000), Position{20});
    // A frame's time comes back to that frame, not to the one before it.
    EXPECT_GE(detail::toNanoseconds(*detail::toPosition(66'666'666)), 66'666'666);
    EXPECT_EQ(detail::toPosition(5'400'000'000'000), Position{54'000'000'000});
    EXPECT_FALSE(detail::toPosition(-1).has_value()); // GST_CLOCK_TIME_NONE
    EXPECT_EQ(detail::toNanoseconds(54'000'000'000), 5'400'000'000'000);
    EXPECT_EQ(detail::toNanoseconds(-10), -1000);
    EXPECT_EQ(detail::toNanoseconds(std::numeric_limits<Position>::max()), std::numeric_limits<gint64>::max());
    EXPECT_EQ(detail::toNanoseconds(std::numeric_limits<Position>::min()), std::numeric_limits<gint64>::min());
}

} // namespace
} // namespace zentara
