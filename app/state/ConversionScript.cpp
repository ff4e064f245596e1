/*
 * Locates the conversion program, names a work folder for a run and builds the program's argument
 * list. The functions are independent of each other and keep no state.
 */
#include "ConversionScript.h"

#include "AppPaths.h"
#include "ScriptSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

namespace veltrine {

QString ConversionScript::path()
{
    const QDir helpers(AppPaths::helperFolder());
    // cleanPath() folds the "..", so a helper folder /opt/app/bin leads to
    // /opt/app/share/veltrine/.
    for (const QString& candidate :
         {helpers.filePath(QLatin1String(name)),
          QDir::cleanPath(helpers.filePath(QStringLiteral("../share/veltrine/") + QLatin1String(name)))}) {
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return {};
}

QString ConversionScript::newWorkFolderPath()
{
    return QDir::tempPath() + QStringLiteral("/Veltrine-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QStringList ConversionScript::arguments(const ScriptSettings& settings, const QString& inputPath,
                                        const QString& outputPath, const QString& extractionProcessId,
                                        const QString& titleSeconds, const std::optional<QString>& copyPath)
{
    QStringList list = settings.arguments(inputPath, outputPath);
    // Absent values go in as empty strings because arguments are told apart by position: leaving
    // out copyPath would move subtitleEmbed from 19 to 18.
    list << QString() << extractionProcessId << titleSeconds
         << (settings.subtitles3D ? QStringLiteral("YES") : QStringLiteral("NO")) << copyPath.value_or(QString())
         << settings.subtitleEmbed;
    return list;
}

} // namespace veltrine
