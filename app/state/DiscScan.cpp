/*
 * Turns a scan request into list entries for the 3D titles of a disc, an image or a folder. run()
 * resolves the request to a MakeMKV source, lists its titles and reads the metadata, then settles
 * the disc name and output folder that the entries share before it builds them. A failed resolve
 * or listing ends the run with an error text and no entries. Missing metadata is no failure: the
 * name falls back to other sources and the thumbnail stays unset.
 */
#include "DiscScan.h"

#include "DiscMetadataReader.h"
#include "DiscTitleInfo.h"
#include "InputFile.h"
#include "Localizer.h"
#include "MakeMKVTool.h"
#include "OutputFolderCheck.h"
#include "OutputNaming.h"
#include "RobotOutput.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace veltrine {

namespace {

// The volume is kept beside the source because a disc source made here carries a drive index,
// which does not lead metadataOf() to the mounted files.
struct ResolvedSource {
    MakeMKVSource source;
    std::optional<QString> volume; // the mounted volume's root, for a disc in a drive
};

// A volume becomes the drive that holds a disc of the volume's name.
MakeMKVResult<ResolvedSource> resolve(const DiscScanRequest& request)
{
    if (request.kind == DiscScanRequest::Kind::source)
        return ResolvedSource{request.source, std::nullopt};
    // cleanPath() drops a trailing slash, which would otherwise make fileName() empty:
    // "/media/FILM/" gives "FILM".
    const QString volumeName = QFileInfo(QDir::cleanPath(request.volumePath)).fileName();
    const MakeMKVResult<std::optional<MakeMKVDrive>> drive = MakeMKVTool::drive(volumeName);
    if (!drive)
        return drive.error();
    // The lookup itself worked here but matched no drive; a lookup that failed has already
    // returned its own error above.
    if (!drive.value())
        return MakeMKVError::failed(L("MakeMKV finds no drive holding %1.").arg(volumeName));
    return ResolvedSource{MakeMKVSource::disc(drive.value()->index), request.volumePath};
}

// A disc requested directly as a source has no volume, so there is no folder to read and the
// result is none.
std::optional<DiscMetadata> metadataOf(const ResolvedSource& resolved)
{
    switch (resolved.source.kind) {
    case MakeMKVSource::Kind::disc:
        return resolved.volume ? readDiscMetadata(*resolved.volume) : std::nullopt;
    case MakeMKVSource::Kind::iso:
        return readISOMetadata(resolved.source.path);
    case MakeMKVSource::Kind::folder:
        return readDiscMetadata(resolved.source.path);
    }
    return std::nullopt;
}

} // namespace

DiscScan::Result DiscScan::run(const Start& start)
{
    Result result;
    // Copied before anything can fail, so that an error result can also be matched to its scan.
    result.request = start.request;
    result.number = start.number;

    const MakeMKVResult<ResolvedSource> resolved = resolve(start.request);
    if (!resolved) {
        result.error = resolved.error().errorDescription();
        return result;
    }
    const MakeMKVSource& source = resolved->source;
    const MakeMKVResult<MakeMKVInfo> info = MakeMKVTool::info(source);
    if (!info) {
        result.error = info.error().errorDescription();
        return result;
    }
    result.titles = info->titles;
    result.messages = info->messages;

    const std::optional<DiscMetadata> metadata = metadataOf(*resolved);
    const QString requestName = start.request.name();
    const std::optional<QString> titleYear = yearName(requestName);
    // No cleaning here: the entries' display names clean the disc name.
    QString discName = requestName;
    // The first name found wins: the metadata's, MakeMKV's, the year name, and last the request's
    // name unchanged.
    if (metadata && metadata->name)
        discName = *metadata->name;
    else if (!info->discName.isEmpty())
        discName = info->discName;
    else if (titleYear)
        discName = *titleYear;

    const bool isFileSource = source.kind != MakeMKVSource::Kind::disc;
    const QString outputFolder = start.hasModel
                                     ? defaultOutputFolder(start.storedOutputFolder,
                                                           isFileSource ? source.path : QString(),
                                                           isFileSource)
                                     : QDir::homePath();

    const QList<MakeMKVTitle> titles3D = MakeMKVTool::mvcTitles(info->titles);
    const QMap<qint64, QString> qualifiers = titleQualifiers(titles3D);
    for (const MakeMKVTitle& title : titles3D) {
        DiscTitleInfo disc;
        disc.title = title;
        disc.source = source;
        disc.discName = discName;
        if (resolved->volume)
            disc.volumeURL = QUrl::fromLocalFile(*resolved->volume);
        if (metadata)
            disc.thumbnail = metadata->thumbnail;
        // The year name is the same for the whole scan and cannot tell titles apart, so only a
        // title without a qualifier gets it as its base name.
        if (qualifiers.contains(title.id))
            disc.qualifier = qualifiers.value(title.id);
        else
            disc.outputBaseName = titleYear;
        result.entries << InputFile::fromDisc(disc, outputFolder, start.defaults);
    }
    return result;
}

std::optional<QString> DiscScan::yearName(const QString& requestName)
{
    const QString rest = removeLayoutMark(requestName, LayoutMarkSpacing::blanksOnly);
    if (!isTitleYearName(rest))
        return std::nullopt;
    return rest;
}

QString DiscScan::defaultOutputFolder(const std::optional<QString>& storedFolder,
                                      const QString& sourcePath, bool isFileSource)
{
    // A stored folder wins as it stands, with no check here that it exists.
    if (storedFolder)
        return *storedFolder;
    if (isFileSource) {
        QString folder = parentFolderOf(sourcePath);
        // Drops a trailing slash but spares the root: "/media/" becomes "/media", while "/" is too
        // short to be cut.
        if (folder.size() >= 2 && folder.endsWith(u'/'))
            folder.chop(1);
        return folder;
    }
    if (const std::optional<QString> movies = moviesFolder())
        return *movies;
    return QDir::homePath();
}

} // namespace veltrine
