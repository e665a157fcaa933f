#include <gtest/gtest.h>

#include "player/PositionText.h"

using namespace zentara;

struct LabelCase {
    QLocale locale;
    MillisecondPosition ms;
    const char *expected;
};

class PositionLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(PositionLabel, IsATimeOfDayInTheLongFormat)
{
    const LabelCase &c = GetParam();
    EXPECT_EQ(timeOfDayText(c.ms, c.locale).toStdString(), c.expected) << c.locale.name().toStdString();
}

// Spanish writes hours without a leading zero and a zone in brackets, which
// goes; Finnish uses the dot as separator; en_US is a 12-hour clock with the
// marker after the time; ko_KR puts it before.
INSTANTIATE_TEST_SUITE_P(
    Locales, PositionLabel,
    ::testing::Values(LabelCase{QLocale(QLocale::Spanish, QLocale::Spain), 0, "0:00:00"},
                      LabelCase{QLocale(QLocale::Spanish, QLocale::Spain), 83'000, "0:01:23"},
                      LabelCase{QLocale(QLocale::Spanish, QLocale::Spain), 86'400'000 + 83'000, "0:01:23"},
                      LabelCase{QLocale(QLocale::Finnish, QLocale::Finland), 83'000, "0.01.23"},
                      LabelCase{QLocale(QLocale::German, QLocale::Germany), 83'000, "00:01:23"},
                      LabelCase{QLocale(QLocale::English, QLocale::UnitedStates), 0, "12:00:00 AM"},
                      LabelCase{QLocale(QLocale::English, QLocale::UnitedStates), 13 * 3'600'000 + 5'000, "1:00:05 PM"},
                      LabelCase{QLocale(QLocale::Korean, QLocale::SouthKorea), 83'000, "오전 12시 1분 23초"}));

TEST(PositionLabel, NoTimeZoneFieldIsLeft)
{
    for (const QLocale &l : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates),
                             QLocale(QLocale::German, QLocale::Germany), QLocale(QLocale::Spanish, QLocale::Spain)}) {
        const QString f = longTimeFormatWithoutZone(l);
        EXPECT_FALSE(f.contains(QLatin1Char('t'))) << f.toStdString();
        EXPECT_TRUE(f.contains(QLatin1String("ss"))) << f.toStdString();
    }
}
