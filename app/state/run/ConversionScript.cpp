#include "ConversionScript.h"

#include "AppPaths.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

namespace veltrine {

QString ConversionScript::path()
{
    const QDir helpers(AppPaths::helperFolder());
    for (const QString& candidate :
         {helpers.filePath(QLatin1String(name)),
          QDir::cleanPath(
              helpers.filePath(QStringLiteral("../share/veltrine/") + QLatin1String(name)))}) {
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

} // namespace veltrine
