#pragma once

#include <QList>
#include <QString>

namespace veltrine {

// Number texts of the main window, in the application's current locale
// (read at every call, so a language change applies at once).

// The numbers of a resolution with the locale's grouping, joined with "×".
QString resolutionText(const QList<qint64>& values);
// A frame rate: one fraction digit below 100, none from 100 on (tested on the
// unrounded value), no grouping.
QString formatFPS(double value);
// A speed factor with exactly three fraction digits, no grouping.
QString formatSpeed(double value);

} // namespace veltrine
