#pragma once
#include <QLocale>
#include <QString>

#include "media/Position.h"

namespace zentara {

// A millisecond position shown as a time of day (it wraps at 24 hours) in the
// locale's long time format, without any time-zone part.
QString timeOfDayText(MillisecondPosition ms, const QLocale &locale);

// The locale's long time format with its time-zone fields removed.
QString longTimeFormatWithoutZone(const QLocale &locale);

} // namespace zentara
