/*
 * Builds the entries of the input list and keeps their output folder access balanced. A file entry
 * is probed and validated while it is built; a disc entry takes its tracks from the title and is
 * accepted without validation. In both, the output name is made after the folder, file name and
 * settings it depends on. setOutputFolder and the destructor share one flag that records whether
 * access was started and has to be stopped.
 */
#include "InputFile.h"

#include "FileValidator.h"
#include "FolderAccess.h"
#include "NumberText.h"
#include "OutputNaming.h"
#include "ScriptSettings.h"
#include "SettingsManager.h"

#include <QDir>
#include <QFileInfo>
#include <QHashFunctions>

namespace veltrine {

InputFile::InputFile(std::optional<DiscTitleInfo> title)
    : id(QUuid::createUuid())
    , disc(std::move(title))
{}

InputFile::~InputFile()
{
    // The flag is set only when access was started, so a folder whose access failed is not stopped
    // here.
    if (isAccessingOutputResource && outputFolderURL)
        FolderAccess::instance().stopAccessing(outputFolderURL->toLocalFile());
}

SettingsManager& InputFile::defaultSettings() { return SettingsManager::shared(); }

std::shared_ptr<InputFile> InputFile::fromFileURL(const QUrl& url, SettingsManager& settings)
{
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<InputFile> entry(new InputFile(std::nullopt));
    entry->fileURL = url;
    entry->filePath = url.toLocalFile();
    entry->fileName = QFileInfo(entry->filePath).fileName();
    entry->workingFile = WorkingFile(entry->filePath);
    entry->outputFolder = QFileInfo(entry->filePath).path();
    entry->settings = ConversionSettings::fromDefaults(settings);
    entry->outputName = makeOutputName(entry->outputFolder, entry->fileName,
                                       entry->settings.selectedOutputFormat,
                                       entry->settings.selectedContainer);
    entry->status = FileValidator::validate(entry->workingFile, entry->filePath);

    // The stored folder replaces the input's own folder. The name has to be made again because
    // setOutputFolder leaves it alone and makeOutputName takes the folder as an argument.
    if (const auto folder = settings.defaultOutputFolder()) {
        entry->setOutputFolder(QUrl::fromLocalFile(*folder));
        entry->outputName = makeOutputName(entry->outputFolder, entry->fileName,
                                           entry->settings.selectedOutputFormat,
                                           entry->settings.selectedContainer);
    }
    return entry;
}

// With the separators replaced, "../Film" becomes "..-Film.mkv", a plain name inside the chosen
// folder.
QString InputFile::fileNameFromTitleName(const QString& name)
{
    QString safe = name;
    safe.replace(u'/', u'-');
    safe.replace(QChar(u'\0'), u'-');
    return safe + QLatin1String(".mkv");
}

std::shared_ptr<InputFile> InputFile::fromDisc(const DiscTitleInfo& title, const QString& folder,
                                               SettingsManager& settings)
{
    return fromDisc(title, folder, ConversionSettings::fromDefaults(settings));
}

std::shared_ptr<InputFile> InputFile::fromDisc(const DiscTitleInfo& title, const QString& folder,
                                               const ConversionSettings& settings)
{
    // No folder access is started here, so the destructor has nothing to stop unless
    // setOutputFolder is called later.
    std::shared_ptr<InputFile> entry(new InputFile(title));
    entry->fileName = fileNameFromTitleName(title.outputBaseName.value_or(title.displayName()));
    entry->filePath = QDir(folder).filePath(entry->fileName);
    entry->fileURL = QUrl::fromLocalFile(entry->filePath);
    entry->workingFile = WorkingFile::forDisc(title);
    entry->outputFolder = folder;
    entry->settings = settings;
    entry->outputName = makeOutputName(entry->outputFolder, entry->fileName,
                                       entry->settings.selectedOutputFormat,
                                       entry->settings.selectedContainer);
    entry->status = InputFileStatus::ok;
    return entry;
}

void InputFile::setOutputFolder(const QUrl& folder)
{
    FolderAccess& access = FolderAccess::instance();
    // The old folder must be released before outputFolderURL is overwritten, since its path is
    // needed for the stop call.
    if (isAccessingOutputResource && outputFolderURL) {
        access.stopAccessing(outputFolderURL->toLocalFile());
        isAccessingOutputResource = false;
    }
    outputFolderURL = folder;
    // A folder whose access cannot be started is still used.
    isAccessingOutputResource = access.startAccessing(folder.toLocalFile());
    outputFolder = folder.toLocalFile();
}

// Spatial output counts 3 steps whatever the other settings. MP4 counts 1 for a file and 2 for a
// disc title, or 3 for a disc title with a 2D copy. Otherwise the count depends on which subtitles
// are embedded.
int InputFile::expectedStepCount(bool countPGS) const
{
    const ScriptSettings script(*this);
    if (script.format == VideoOutputSetting::spatial)
        return 3;
    if (settings.selectedContainer == VideoContainerSetting::mp4)
        return disc ? (settings.make2DCopy ? 3 : 2) : 1;

    const QList<TrackInfo> subtitles = workingFile.subtitleTracks();
    const std::optional<qint64> burnIn = readInteger(script.subtitles);
    // Holds positions in the subtitle list, not stream indices. Using a set merges duplicates, and
    // a position beyond the list has no effect because the loop below visits existing tracks only.
    QSet<qint64> embedded;
    if (script.subtitleEmbed == u"ALL") {
        for (qsizetype i = 0; i < subtitles.size(); ++i)
            embedded.insert(i);
    } else {
        for (const QString& piece : script.subtitleEmbed.split(u','))
            if (const auto position = readInteger(piece))
                embedded.insert(*position);
    }
    // A burned-in track is not embedded as well: with "0,2" embedded and 2 burned in, only track 0
    // counts.
    if (burnIn)
        embedded.remove(*burnIn);

    bool embedsPGS = false;
    bool embedsAny = false;
    for (qsizetype i = 0; i < subtitles.size(); ++i) {
        if (!embedded.contains(i))
            continue;
        embedsAny = true;
        if (subtitles[i].codecName == u"hdmv_pgs_subtitle")
            embedsPGS = true;
    }
    // With an embedded PGS track, countPGS set and a 2D copy, this gives 3 + 1 + 2 = 6; with no
    // embedded subtitles and a 2D copy, 2 + 1 = 3.
    int steps = embedsAny ? 3 : 2;
    if (countPGS && embedsPGS)
        ++steps;
    if (settings.make2DCopy)
        steps += embedsAny ? 2 : 1;
    return steps;
}

// Hashes the id alone, in line with operator==; the id is const, so changing settings does not
// alter an entry's hash.
size_t qHash(const InputFile& file, size_t seed) { return qHash(file.id, seed); }

} // namespace veltrine
