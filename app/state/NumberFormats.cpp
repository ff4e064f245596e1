/*
 * Writes numbers as text in the current language's format: integers joined by a multiplication
 * sign, and decimals without group separators.
 */
#include "NumberFormats.h"

#include "Localizer.h"

#include <QLocale>
#include <QStringList>

namespace veltrine {

namespace {

QLocale ungroupedLocale()
{
    // Changes a local copy, so resolutionText() keeps the locale's own grouping.
    QLocale locale = language::currentLocale();
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale;
}

} // namespace

QString resolutionText(const QList<qint64>& values)
{
    const QLocale locale = language::currentLocale();
    QStringList texts;
    texts.reserve(values.size());
    for (qint64 value : values) {
        // Falls back to plain digits if the locale yields no text.
        QString text = locale.toString(value);
        if (text.isEmpty())
            text = QString::number(value);
        texts.append(text);
    }
    return texts.join(u'\u00D7');
}

QString formatFPS(double value)
{
    // One decimal below 100, none from there on: 23.976 gives 24.0 and 119.88 gives 120, with the
    // locale's decimal sign.
    return ungroupedLocale().toString(value, 'f', value < 100 ? 1 : 0);
}

QString formatSpeed(double value) { return ungroupedLocale().toString(value, 'f', 3); }

} // namespace veltrine
