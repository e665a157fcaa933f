/*
 * Shows a millisecond position as a clock time, using the locale's long format after its zone
 * field has been filtered out.
 */
#include "PositionText.h"

#include <QTime>

namespace zentara {

QString longTimeFormatWithoutZone(const QLocale &locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        // Text between quotes is literal, so a "t" there is kept; a doubled quote toggles twice
        // and changes nothing.
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            out += c;
        } else if (!quoted && c == QLatin1Char('t')) {
            // drop the zone field and the blank or bracket around it
        } else {
            out += c;
        }
    }
    out.remove(QStringLiteral("()"));
    out.remove(QStringLiteral("[]"));
    return out.simplified();
}

QString timeOfDayText(MillisecondPosition ms, const QLocale &locale)
{
    constexpr MillisecondPosition msPerDay = 86'400'000;
    // The remainder fits an int: 90,061,000 ms leaves 3,661,000, shown as 01:01:01.
    const QTime time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms % msPerDay));
    return locale.toString(time, longTimeFormatWithoutZone(locale));
}

} // namespace zentara
