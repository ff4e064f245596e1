#pragma once

#include <QFile>
#include <QString>

namespace veltrine::test {

// A listing of the stand-in's scenario, e.g. scenarioText("harbour", "titles").
inline QString scenarioText(const QString& scenario, const QString& listing)
{
    QFile file(QStringLiteral(VELTRINE_DISC_TEST_DATA "/") + scenario + u'/' + listing
               + QStringLiteral(".txt"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

inline QString discFixturesDir() { return QStringLiteral(VELTRINE_DISC_FIXTURES_DIR); }

} // namespace veltrine::test
