/*
 * Makes disc sources, each factory leaving the field its kind does not use at 0 or empty, and
 * turns them into MakeMKV's argument: folder("/m/x") gives "file:/m/x", not "folder:/m/x".
 */
#include "MakeMKVSource.h"

namespace veltrine {

MakeMKVSource MakeMKVSource::disc(int driveIndex) { return {Kind::disc, driveIndex, QString()}; }

MakeMKVSource MakeMKVSource::iso(const QString& path) { return {Kind::iso, 0, path}; }

MakeMKVSource MakeMKVSource::folder(const QString& path) { return {Kind::folder, 0, path}; }

QString MakeMKVSource::argument() const
{
    switch (kind) {
    case Kind::disc:
        return QStringLiteral("disc:") + QString::number(driveIndex);
    case Kind::iso:
        return QStringLiteral("iso:") + path;
    case Kind::folder:
        return QStringLiteral("file:") + path;
    }
    return QString();
}

} // namespace veltrine
